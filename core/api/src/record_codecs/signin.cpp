// The one instantiation of the readers and writers of the sign-in records, which their header declares extern
// (ZORVIC_JSON_EXTERN_RECORD).
#include "zorvic/api/signin.hpp"

ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::OAuthStartResponse);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::RegistrationRequired);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::OAuthCallbackResponse);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::DeviceChallenge);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::RegisteredDevice);
