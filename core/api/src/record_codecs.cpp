// The one instantiation of the readers and writers of the server's records,
// which their headers declare extern (ZORVIC_JSON_EXTERN_RECORD).
#include "zorvic/api/account.hpp"
#include "zorvic/api/requests.hpp"
#include "zorvic/api/sealed.hpp"
#include "zorvic/api/secrets.hpp"
#include "zorvic/api/sharing.hpp"
#include "zorvic/api/signin.hpp"

// The macro comes from the included headers. Explicit instantiation needs the complete type, so a
// record's header must be included above its line, and the names are spelled in full because the
// lines stand outside any namespace. A record declared extern but left without such a line can
// still compile where it is used and fail only when the program is linked, so add the line
// together with the declaration.
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::UserProfile);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::SessionResponse);
// Nested in Capabilities as its optional `quotas`; the two records keep separate lines because
// each is also written or read by itself.
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::AccountQuotas);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::Capabilities);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::Health);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::PublicUser);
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
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::ProjectName);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::IconUpload);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::IconRequest);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::NewSecret);
// A tagged choice of keep, clear or set, with the project's id under `project_id` only for set. It
// is read from the page as well as written into SecretUpdate, so both directions are in use.
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::ProjectAssignment);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::SecretUpdate);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::SecretMove);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::MemberProjectChange);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::InviteRequest);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::WrappedKeyFor);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::AccessRevocation);
// The `wrap` tag, owner or shared, decides whether `key` is read as a Sealed or as a SealedBox.
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::WrappedKey);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::OwnProject);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::SharedProject);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::SecretProject);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::SecretView);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::SecretKeyView);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::ProjectView);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::ProjectIcon);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::ProjectIconSet);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::InviteView);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::Member);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::PendingInvite);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::AccessView);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::SharingSummary);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::RevokeAccessResponse);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::Created);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::OAuthStartResponse);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::RegistrationRequired);
// The `status` tag picks between a session and a RegistrationRequired, so this record builds on
// the readers of both.
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::OAuthCallbackResponse);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::DeviceChallenge);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::api::RegisteredDevice);
