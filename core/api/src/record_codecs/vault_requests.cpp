// The one instantiation of the readers and writers of the request bodies of projects, secrets and sharing, which their
// header declares extern (ZORVIC_JSON_EXTERN_RECORD).
#include "zorvic/api/requests.hpp"

ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::ProjectName);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::IconUpload);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::IconRequest);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::NewSecret);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::ProjectAssignment);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::SecretUpdate);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::SecretMove);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::MemberProjectChange);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::InviteRequest);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::WrappedKeyFor);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::AccessRevocation);
