// Every endpoint's method, path, body and token on the wire, what its answer
// is read as, and the joined fetch of a revocation.
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "raw_http_server.hpp"
#include "runtime_support.hpp"
#include "zorvic/client/net/api_client.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using testing::RawHttpServer;
using testing::RawReply;
using testing::RawRequest;
using testing::run_async;

// Used both to build requests and inside the expected JSON, so it has to stay a value that
// PublicKey::from_base64 accepts.
const std::string kKey = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
const std::string kSealedJson = R"({"v":1,"nonce":"AAECAwQFBgcICQoL","ciphertext":"3q0="})";
// These strings are built from the ones above at start-up. Within one source file that happens in
// order of definition, so kKey and kSealedJson must stay ahead of kProfile, and kProfile ahead of
// kSession.
const std::string kProfile =
    R"({"id":1,"email":"a@x","public_key":")" + kKey + R"(","encrypted_private_key":)" + kSealedJson + "}";
const std::string kSession = R"({"token":"new-token","user":)" + kProfile + "}";
// Its id is fixed at 12, so a test that asks for another id still reads 12 back.
const std::string kSecret = R"({"id":12,"name":"Bank","owner_email":"o@x","is_owner":true,"payload":)" + kSealedJson +
                            R"(,"wrapped_key":{"wrap":"owner","key":)" + kSealedJson +
                            R"(},"updated_at":"2024-05-01T12:00:00Z","key_version":3})";
const std::string kAccess = R"({"members":[],"invites":[]})";

// Must match kSealedJson byte for byte: the nonce is 0 to 11, and de ad is written as 3q0= in
// base64.
Sealed sealed() {
  Sealed s;
  s.nonce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  s.ciphertext = {0xde, 0xad};
  return s;
}

// Calls return results of different types; reducing each to a bool lets them share one table. The
// task is moved because an awaitable can be awaited only once. A false covers a failed request as
// well as an answer that could not be read.
template <class T>
asio::awaitable<bool> succeeded(ApiTask<T> task) {
  auto r = co_await std::move(task);
  co_return r.ok();
}

struct Endpoint {
  const char* name;
  // Takes the client by reference and returns a coroutine that has not run yet, so the client must
  // live until that coroutine has finished.
  std::function<asio::awaitable<bool>(const ApiClient&)> call;
  std::string method;
  std::string target;
  std::string body;   // empty: no body and no content type
  std::string reply;  // the 200 answer's body; empty: 204
};

// Each row gives a call, the exact request it must put on the wire and an answer it must be able
// to read. Bodies are compared as text, so the order of the JSON members counts too. Calls with no
// result have an empty reply, which the loop turns into a 204.
TEST(Endpoints, EachSendsItsMethodPathAndBodyAndReadsItsAnswer) {
  const std::vector<Endpoint> endpoints = {
      {"register",
       [](const ApiClient& c) {
         // The last, absent value leaves no member in the body at all.
         return succeeded(
             c.register_account({"a@x", "h", PublicKey::from_base64(kKey).value(), sealed(), std::nullopt}));
       },
       "POST", "/api/register",
       R"({"email":"a@x","auth_hash":"h","public_key":")" + kKey + R"(","encrypted_private_key":)" + kSealedJson + "}",
       kSession},
      {"login",
       [](const ApiClient& c) {
         return succeeded(c.login({"a@x", "h"}));
       },
       "POST", "/api/login", R"({"email":"a@x","auth_hash":"h"})", kSession},
      {"change_password",
       [](const ApiClient& c) {
         // The two absent values are left out, but the empty list of keys is still sent as [].
         return succeeded(c.change_password({std::nullopt, std::nullopt, sealed(), {}}));
       },
       "POST", "/api/password", R"({"encrypted_private_key":)" + kSealedJson + R"(,"rewrapped_keys":[]})", kSession},
      {"change_server_address",
       [](const ApiClient& c) {
         return succeeded(c.change_server_address({"o", "n"}));
       },
       "POST", "/api/account/server-address", R"({"current_auth_hash":"o","new_auth_hash":"n"})", ""},
      {"logout", [](const ApiClient& c) { return succeeded(c.logout()); }, "POST", "/api/logout", "", ""},
      {"sign_out_other_devices", [](const ApiClient& c) { return succeeded(c.sign_out_other_devices()); }, "DELETE",
       "/api/sessions", "", kSession},
      {"device_challenge", [](const ApiClient& c) { return succeeded(c.device_challenge()); }, "POST",
       "/api/devices/challenge", "",
       R"({"challenge":{"ephemeral_public":")" + kKey + R"(","v":1,"nonce":"AAECAwQFBgcICQoL","ciphertext":""}})"},
      {"register_device",
       [](const ApiClient& c) {
         // Unlike the absent values of register and change_password, an absent replaces is sent as
         // null, as is the project_id of move_secret. The answer's negative id checks that device
         // ids are read as signed numbers.
         return succeeded(c.register_device({"p", "s", std::nullopt}));
       },
       "POST", "/api/devices", R"({"proof":"p","secret":"s","replaces":null})", R"({"device_id":-5})"},
      {"capabilities", [](const ApiClient& c) { return succeeded(c.capabilities()); }, "GET", "/api/capabilities", "",
       R"({"password_sign_in":true,"google_sign_in":true,"registration_token_required":false,"registration_closed":false})"},
      {"oauth_start",
       [](const ApiClient& c) {
         return succeeded(c.oauth_start({"http://127.0.0.1:9/callback", api::OAuthPurpose::link}));
       },
       "POST", "/api/oauth/start", R"({"redirect_uri":"http://127.0.0.1:9/callback","purpose":"link"})",
       R"({"client_id":"c","state":"s","nonce":"n","code_challenge":"x","app_secret":"a"})"},
      {"oauth_callback",
       [](const ApiClient& c) {
         // The answer is told apart by its status member; this row reads the form that carries a
         // ticket and an email.
         return succeeded(c.oauth_callback({"s", "a", "code"}));
       },
       "POST", "/api/oauth/callback", R"({"state":"s","app_secret":"a","code":"code"})",
       R"({"status":"registration_required","ticket":"t","email":"g@x"})"},
      {"oauth_register",
       [](const ApiClient& c) {
         return succeeded(c.oauth_register({"t", PublicKey::from_base64(kKey).value(), sealed(), std::nullopt}));
       },
       "POST", "/api/oauth/register",
       R"({"ticket":"t","public_key":")" + kKey + R"(","encrypted_private_key":)" + kSealedJson + "}", kSession},
      {"oauth_link",
       [](const ApiClient& c) {
         // The wrapper type of the hash does not show on the wire: it is sent as a plain string.
         return succeeded(c.oauth_link({"s", "a", "c", SecretString("h")}));
       },
       "POST", "/api/oauth/link", R"({"state":"s","app_secret":"a","code":"c","current_auth_hash":"h"})", kProfile},
      {"oauth_unlink", [](const ApiClient& c) { return succeeded(c.oauth_unlink({"h"})); }, "POST", "/api/oauth/unlink",
       R"({"current_auth_hash":"h"})", kSession},
      {"me", [](const ApiClient& c) { return succeeded(c.me()); }, "GET", "/api/me", "", kProfile},
      {"lookup_user",
       [](const ApiClient& c) {
         // Every reserved character in the query is percent-encoded. The plus must become %2B,
         // since servers commonly read a bare plus as a space; the space becomes %20, and the
         // accented letter is encoded byte by byte as %C3%A9. The hyphens of the fingerprint stay
         // as they are.
         return succeeded(c.lookup_user("me+tag@ex ample.\xC3\xA9", "1a2b-3c4d-5e6f-7a8b-9c0d-1e2f"));
       },
       "GET", "/api/users/lookup?email=me%2Btag%40ex%20ample.%C3%A9&fingerprint=1a2b-3c4d-5e6f-7a8b-9c0d-1e2f", "",
       R"({"id":2,"email":"me+tag@x","public_key":")" + kKey + "\"}"},
      {"list_projects", [](const ApiClient& c) { return succeeded(c.list_projects()); }, "GET", "/api/projects", "",
       R"([{"id":1,"name":"W","secret_count":0}])"},
      {"create_project", [](const ApiClient& c) { return succeeded(c.create_project({"Work"})); }, "POST",
       "/api/projects", R"({"name":"Work"})", R"({"id":3})"},
      {"rename_project", [](const ApiClient& c) { return succeeded(c.rename_project(0, {"Home"})); }, "PUT",
       "/api/projects/0", R"({"name":"Home"})", ""},
      {"delete_project", [](const ApiClient& c) { return succeeded(c.delete_project(-7)); }, "DELETE",
       "/api/projects/-7", "", ""},
      {"set_project_icon",
       [](const ApiClient& c) {
         // The bytes travel as base64 text: 89 50 4E 47 becomes iVBORw==.
         return succeeded(c.set_project_icon(4, {{0x89, 'P', 'N', 'G'}}));
       },
       "PUT", "/api/projects/4/icon", R"({"png":"iVBORw=="})", R"({"icon":"abc"})"},
      {"clear_project_icon", [](const ApiClient& c) { return succeeded(c.clear_project_icon(4)); }, "DELETE",
       "/api/projects/4/icon", "", ""},
      {"project_icons", [](const ApiClient& c) { return succeeded(c.project_icons({{"abc"}})); }, "POST",
       "/api/project-icons", R"({"hashes":["abc"]})", R"([{"hash":"abc","png":"iVBORw=="}])"},
      {"move_secret", [](const ApiClient& c) { return succeeded(c.move_secret(12, {std::nullopt})); }, "PUT",
       "/api/secrets/12/project", R"({"project_id":null})", ""},
      {"set_member_project", [](const ApiClient& c) { return succeeded(c.set_member_project(12, 99, {true})); }, "POST",
       "/api/secrets/12/access/99/project", R"({"share_project":true})", ""},
      {"list_secrets", [](const ApiClient& c) { return succeeded(c.list_secrets()); }, "GET", "/api/secrets", "",
       "[" + kSecret + "]"},
      {"secret_keys", [](const ApiClient& c) { return succeeded(c.secret_keys()); }, "GET", "/api/secrets/keys", "",
       R"([{"id":1,"name":"n","key_version":1,"is_owner":true,"wrapped_key":{"wrap":"owner","key":)" + kSealedJson +
           "}}]"},
      {"get_secret", [](const ApiClient& c) { return succeeded(c.get_secret(12)); }, "GET", "/api/secrets/12", "",
       kSecret},
      {"create_secret",
       [](const ApiClient& c) {
         // With no project given the body has no project member. The owner's copy of the key is
         // marked by wrap set to owner.
         return succeeded(c.create_secret({"Bank", sealed(), api::WrappedKey::owner_copy(sealed()), std::nullopt}));
       },
       "POST", "/api/secrets",
       R"({"name":"Bank","payload":)" + kSealedJson + R"(,"wrapped_key":{"wrap":"owner","key":)" + kSealedJson + "}}",
       R"({"id":12})"},
      {"update_secret",
       [](const ApiClient& c) {
         // Keeping the project is stated as an action of its own in the body, so an update does
         // not leave the server to interpret an absent member.
         return succeeded(c.update_secret(12, {3, "Bank", sealed(), api::ProjectAssignment::keep()}));
       },
       "PUT", "/api/secrets/12",
       R"({"key_version":3,"name":"Bank","payload":)" + kSealedJson + R"(,"project":{"action":"keep"}})", ""},
      {"delete_secret", [](const ApiClient& c) { return succeeded(c.delete_secret(12)); }, "DELETE", "/api/secrets/12",
       "", ""},
      {"get_access", [](const ApiClient& c) { return succeeded(c.get_access(12)); }, "GET", "/api/secrets/12/access",
       "", kAccess},
      {"revoke_access",
       [](const ApiClient& c) {
         // The first argument is the secret and the second the member, in the order they take in
         // the path. The empty list of wrapped keys is still sent.
         return succeeded(c.revoke_access(12, 99, {3, sealed(), {}}));
       },
       "POST", "/api/secrets/12/access/99/revoke",
       R"({"key_version":3,"payload":)" + kSealedJson + R"(,"wrapped_keys":[]})",
       R"({"cancelled_invites":1,"key_version":4})"},
      {"invite",
       [](const ApiClient& c) {
         // The sealed box is flattened: ephemeral_public stands beside v, nonce and ciphertext in
         // one object. The empty message is sent as an empty string and not left out.
         return succeeded(
             c.invite(12, {3, "b@x", "f", SealedBox{PublicKey::from_base64(kKey).value(), sealed()}, "", true}));
       },
       "POST", "/api/secrets/12/invites",
       R"({"key_version":3,"email":"b@x","fingerprint":"f","wrapped_key":{"ephemeral_public":")" + kKey +
           R"(","v":1,"nonce":"AAECAwQFBgcICQoL","ciphertext":"3q0="},"message":"","share_project":true})",
       R"({"id":8})"},
      {"cancel_invite", [](const ApiClient& c) { return succeeded(c.cancel_invite(12, 345)); }, "DELETE",
       "/api/secrets/12/invites/345", "", ""},
      {"list_invites", [](const ApiClient& c) { return succeeded(c.list_invites()); }, "GET", "/api/invites", "", "[]"},
      {"accept_invite", [](const ApiClient& c) { return succeeded(c.accept_invite(8)); }, "POST",
       "/api/invites/8/accept", "", ""},
      {"decline_invite", [](const ApiClient& c) { return succeeded(c.decline_invite(8)); }, "POST",
       "/api/invites/8/decline", "", ""},
  };
  // Every row gets a server of its own, so the recorded requests belong to that row alone. The
  // handler refers to the row, which outlives the server.
  for (const auto& e : endpoints) {
    RawHttpServer server([&](const RawRequest&) {
      return e.reply.empty() ? RawReply::http(204, "No Content") : RawReply::json(200, e.reply);
    });
    auto client = ApiClient::with_token(*ApiClient::create(server.base()), "tok");
    EXPECT_TRUE(run_async(e.call(client))) << e.name;
    auto reqs = server.requests();
    // Exactly one request also rules out a silent retry or an additional call. The assertion comes
    // first because reqs[0] is read next.
    ASSERT_EQ(reqs.size(), 1u) << e.name;
    const RawRequest& rq = reqs[0];
    EXPECT_EQ(rq.method, e.method) << e.name;
    EXPECT_EQ(rq.target, e.target) << e.name;
    EXPECT_EQ(rq.body, e.body) << e.name;
    // header() returns a pointer that is null when the header is absent, so a call without a body
    // is held to sending no Content-Type at all, not an empty one.
    if (e.body.empty()) {
      EXPECT_EQ(rq.header("Content-Type"), nullptr) << e.name;
    } else {
      ASSERT_NE(rq.header("Content-Type"), nullptr) << e.name;
      EXPECT_EQ(*rq.header("Content-Type"), "application/json") << e.name;
    }
    // The token goes out with every call in the table, even register and login, because the client
    // holds one.
    ASSERT_NE(rq.header("Authorization"), nullptr) << e.name;
    EXPECT_EQ(*rq.header("Authorization"), "Bearer tok") << e.name;
  }
}

// An answer of 204 is read as if its body were null. Calls that expect a value then fail, and
// those that expect nothing succeed. Column 4 in the messages is the end of the four letters of
// null.
TEST(Endpoints, AnswersOf204AndOfNull) {
  RawHttpServer no_content([](const RawRequest&) { return RawReply::http(204, "No Content"); });
  auto client = *ApiClient::create(no_content.base());
  auto list = run_async(client.list_secrets());
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), ClientError::bad_response("invalid type: null, expected a sequence at line 1 column 4"));
  auto one = run_async(client.get_secret(1));
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error(),
            ClientError::bad_response("invalid type: null, expected struct SecretView at line 1 column 4"));
  auto created = run_async(client.create_project({"W"}));
  EXPECT_EQ(created.error(),
            ClientError::bad_response("invalid type: null, expected struct Created at line 1 column 4"));
  // These two expect no value, so the same 204 is a success for them.
  EXPECT_TRUE(run_async(client.update_secret(1, {1, "n", sealed(), api::ProjectAssignment::clear()})).ok());
  EXPECT_TRUE(run_async(client.delete_project(1)).ok());

  // The reverse case: a call that expects nothing accepts null but not an empty object, so {} is a
  // bad response for it.
  RawHttpServer empty_object([](const RawRequest&) { return RawReply::json(200, "{}"); });
  auto other = *ApiClient::create(empty_object.base());
  // The unary plus turns each lambda into a plain function pointer. Both then have the same type,
  // which the braced list needs to be looped over.
  for (auto* task : {+[](const ApiClient& c) { return c.logout(); },
                     +[](const ApiClient& c) {
                       return c.change_server_address({"a", "b"});
                     }}) {
    auto r = run_async(task(other));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ClientError::bad_response("bad response: error decoding response body"));
  }
  // The client is a by-value parameter, not a capture, so the coroutine keeps its own copy for as
  // long as it is suspended.
  auto list_ok = run_async(
      [](ApiClient c) -> ApiTask<std::vector<api::InviteView>> { co_return co_await c.list_invites(); }(other));
  EXPECT_FALSE(list_ok.ok());  // {} is no list
}

// Both calls get the same 401. Without a token it means the sign-in was refused, and the server's
// words are kept. With a token it means the session is over, and the server's text is replaced by
// the fixed expiry error.
TEST(Endpoints, UnauthorizedMeansExpiredOnlyForARequestWithAToken) {
  RawHttpServer server(
      [](const RawRequest&) { return RawReply::json(401, R"({"error":"that email and password do not match"})"); });
  auto anonymous = *ApiClient::create(server.base());
  auto login = run_async(anonymous.login({"a@x", "h"}));
  EXPECT_EQ(login.error(), ClientError::unauthenticated("that email and password do not match"));
  // with_token builds a second client for the same server; no new ApiClient::create is needed.
  auto signed_in = ApiClient::with_token(anonymous, "tok");
  auto link = run_async(signed_in.oauth_link({"s", "a", "c", std::nullopt}));
  EXPECT_EQ(link.error(), ClientError::session_expired());
}

TEST(Endpoints, TelemetryNeverCarriesAToken) {
  // A stand-alone type, so the test shows that send_telemetry takes a batch by its JSON schema and
  // writes the fields in the order listed there.
  struct Batch {
    std::string install_id;
    std::vector<std::string> events;
    static constexpr auto json_schema() {
      return json::record("Batch", json::field("install_id", &Batch::install_id),
                          json::field("events", &Batch::events));
    }
  };
  RawHttpServer server([](const RawRequest&) { return RawReply::http(204, "No Content"); });
  auto client = ApiClient::with_token(*ApiClient::create(server.base()), "tok");
  ASSERT_TRUE(run_async(client.send_telemetry(Batch{"i-1", {"unlock"}})).ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/telemetry");
  EXPECT_EQ(reqs[0].body, R"({"install_id":"i-1","events":["unlock"]})");
  // The client holds a token, as the next check confirms, so the header is left out for this one
  // call and the token is not dropped from the client.
  EXPECT_EQ(reqs[0].header("Authorization"), nullptr);
  EXPECT_TRUE(client.has_token());
}

// /api/secrets/N answers after N milliseconds, its access list after 300 - N.
RawReply revoke_route(const RawRequest& rq) {
  // The suffix tells the two requests of a pair apart; both paths begin with the same secret id.
  const bool access = rq.target.ends_with("/access");
  // stoi stops at the first character that is not a digit, so 10/access gives 10 just as a bare 10
  // does. A path without a number there would throw.
  const int n = std::stoi(rq.target.substr(std::string("/api/secrets/").size()));
  RawReply r = RawReply::json(200, access ? kAccess : kSecret);
  // For id 10 the secret takes 10 ms and the access list 290; for id 290 it is the other way
  // round.
  r.delay = std::chrono::milliseconds(access ? 300 - n : n);
  return r;
}

// In both rounds the slower answer takes 290 ms, so that lower bound holds whichever request is
// late. A fetch that returned after the first answer would end at about 10 ms. The upper limit is
// wide so that a busy machine does not fail the test.
TEST(JoinedFetch, BothAnswersComeAfterTheSlowerOne) {
  RawHttpServer server(revoke_route);
  auto client = ApiClient::with_token(*ApiClient::create(server.base()), "tok");
  for (std::int64_t id : {10, 290}) {  // the access list slower, then the secret slower
    const auto start = std::chrono::steady_clock::now();
    auto both = run_async(client.revoke_access_fetch_both(id));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(both.ok()) << both.error().to_string();
    // The id comes from the fixed kSecret answer, not from the id asked for.
    EXPECT_EQ(both->first.id, 12);
    EXPECT_TRUE(both->second.members.empty());
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 10s);
  }
}

TEST(JoinedFetch, FirstFailureEndsThePairAndAbandonsTheOtherRequest) {
  // The secret fails after 11 ms while its access list never answers. The
  // secret's answer waits until the access request has come, so that both
  // are out before the first failure ends the pair, however busy the machine.
  std::mutex arrival;
  // The handler uses these objects by reference. They are declared before the server and so
  // destroyed after it, which keeps them valid while handlers still run.
  std::condition_variable arrived;
  bool access_came = false;
  RawHttpServer server([&](const RawRequest& rq) {
    if (rq.target.ends_with("/access")) {
      {
        std::lock_guard<std::mutex> lk(arrival);
        access_came = true;
      }
      // Notified after the inner block has released the mutex, so the woken handler can take it at
      // once.
      arrived.notify_all();
      return RawReply::silence();
    }
    {
      std::unique_lock<std::mutex> lk(arrival);
      // Waiting releases the mutex, which lets the other handler set the flag. The predicate also
      // covers an access request that came first, whose notification would otherwise be lost.
      // After 10 s it goes on anyway, so a request that never comes fails the checks below instead
      // of hanging.
      arrived.wait_for(lk, 10s, [&] { return access_came; });
    }
    RawReply r = RawReply::json(404, R"({"error":"no such secret"})");
    r.delay = 11ms;
    return r;
  });
  auto client = ApiClient::with_token(*ApiClient::create(server.base()), "tok");
  const auto start = std::chrono::steady_clock::now();
  auto both = run_async(client.revoke_access_fetch_both(11));
  // One failure is enough for the pair: the result is the secret's error, although the other
  // request has no answer at all.
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error(), ClientError::not_found("no such secret"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the 20 s request time-out
  // The silent one is counted when its handler has returned.
  EXPECT_TRUE(server.wait_for_requests(2, 10s));
  EXPECT_EQ(server.requests().size(), 2u);
  // The access request's connection is dropped, not left waiting.
  EXPECT_TRUE(server.wait_for_closed(1, 10s));

  // The access list fails while the secret is still on its way.
  RawHttpServer second([](const RawRequest& rq) {
    // Now the secret is the silent one. A fetch that awaited the secret first and looked at the
    // access list afterwards would not get to this 404 before the request timed out, so the
    // expected error shows that either side can end the pair.
    if (!rq.target.ends_with("/access")) return RawReply::silence();
    return RawReply::json(404, R"({"error":"no access list"})");
  });
  auto other = ApiClient::with_token(*ApiClient::create(second.base()), "tok");
  auto failed = run_async(other.revoke_access_fetch_both(5));
  EXPECT_EQ(failed.error(), ClientError::not_found("no access list"));
}

}  // namespace
}  // namespace zorvic::client
