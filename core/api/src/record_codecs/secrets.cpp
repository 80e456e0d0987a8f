// The one instantiation of the readers and writers of the sealed values and the vault's secrets and projects, which
// their header declares extern (ZORVIC_JSON_EXTERN_RECORD).
#include "zorvic/api/sealed.hpp"
#include "zorvic/api/secrets.hpp"

ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::WrappedKey);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::OwnProject);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::SharedProject);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::SecretProject);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::SecretView);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::SecretKeyView);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::ProjectView);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::ProjectIcon);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::ProjectIconSet);
