// The one instantiation of the readers and writers of the sharing records, which their header declares extern
// (ZORVIC_JSON_EXTERN_RECORD).
#include "zorvic/api/sharing.hpp"

ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::InviteView);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::Member);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::PendingInvite);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::AccessView);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::SharingSummary);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::RevokeAccessResponse);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::Created);
