// The one instantiation of the readers and writers of the account's records, which their header declares extern
// (ZORVIC_JSON_EXTERN_RECORD).
#include "zorvic/api/account.hpp"

ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::UserProfile);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::SessionResponse);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::AccountQuotas);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::Capabilities);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::Health);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::PublicUser);
