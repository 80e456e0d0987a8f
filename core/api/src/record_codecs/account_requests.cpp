// The one instantiation of the readers and writers of the request bodies of signing in and of the account, which their
// header declares extern (ZORVIC_JSON_EXTERN_RECORD).
#include "zorvic/api/requests.hpp"

ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::LoginRequest);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::RegisterRequest);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::ServerAddressChange);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::RewrappedKey);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::PasswordChange);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::DeviceRegistration);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::OAuthStartRequest);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::OAuthCallbackRequest);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::OAuthLinkRequest);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::OAuthUnlinkRequest);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::OAuthRegisterRequest);
