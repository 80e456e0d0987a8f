// The vault's commands through handle_message and the whole dispatcher, as
// the page calls them, against the in-memory vault test server with real keys.
#include <gtest/gtest.h>

#include <string>

#include "driver_support.hpp"
#include "zorvic/testing/vault_server.hpp"

namespace zorvic::desktop {
namespace {

using test::DriverFixture;

// Ann, signed in on the driver with her real key pair.
void sign_in(client::AppState& state, const testing::VaultServer& server, const testing::SeededAccount& ann) {
  test::sign_in_on(state, server, ann);
}

TEST(VaultCommands, ASecretFromTheFormToTheListTheClipboardAndBack) {
  testing::VaultServer server;
  DriverFixture d;
  sign_in(d->state(), server, server.add_user("ann@example.com"));

  const std::string created =
      d.line("create_secret",
             R"({"form":{"name":" Bank ","username":"ann","password":"pw 1","url":"https://bank.example","notes":"",)"
             R"("fields":[{"label":"PIN","value":"1234","secret":true},{"label":"Branch","value":"Main"}],)"
             R"("project":{"action":"keep"}}})");
  ASSERT_EQ(created.rfind(R"({"ok":)", 0), 0u) << created;
  const std::string id = created.substr(6, created.size() - 7);

  const std::string list = d.line("list_secrets");
  EXPECT_NE(list.find(R"("name":"Bank","username":"ann","url":"https://bank.example","notes":"","fields":[)"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find(R"("label":"PIN","has_value":true,"value":"","secret":true})"), std::string::npos) << list;
  EXPECT_EQ(list.find("pw 1"), std::string::npos);
  EXPECT_EQ(list.find("1234"), std::string::npos);

  EXPECT_EQ(d.line("reveal_password", R"({"id":)" + id + "}"), R"({"ok":"pw 1"})");
  EXPECT_EQ(d.line("copy_password", R"({"id":)" + id + "}"), R"({"ok":30})");
  EXPECT_EQ(d->platform().clipboard(), std::optional<std::string>("pw 1"));

  // The page sends the hidden field back without its value: it is kept.
  const std::size_t at = list.find(R"("label":"PIN")");
  const std::string pin_id = list.substr(list.rfind(R"("id":")", at) + 6, 16);
  EXPECT_EQ(d.line("update_secret", R"({"id":)" + id +
                                        R"(,"form":{"name":"Bank","username":"ann","password":null,)"
                                        R"("fields":[{"id":")" +
                                        pin_id + R"(","label":"PIN","value":null,"secret":true}]}})"),
            R"({"ok":null})");
  EXPECT_EQ(d.line("reveal_field", R"({"id":)" + id + R"(,"fieldId":")" + pin_id + R"("})"), R"({"ok":"1234"})");
  EXPECT_EQ(d.line("reveal_password", R"({"id":)" + id + "}"), R"({"ok":"pw 1"})");

  EXPECT_EQ(d.line("get_access", R"({"id":)" + id + "}"), R"({"ok":{"members":[],"invites":[]}})");
  EXPECT_EQ(d.line("move_secret", R"({"id":)" + id + "}"), R"({"ok":null})");
  EXPECT_EQ(d.line("record_screen", R"({"screen":"projects"})"), R"({"ok":null})");
  EXPECT_EQ(d.line("record_screen", R"({"screen":"nowhere"})").rfind(R"({"refused":"invalid args `screen`)", 0), 0u);
  EXPECT_EQ(d.line("delete_secret", R"({"id":)" + id + "}"), R"({"ok":null})");
  EXPECT_EQ(d.line("list_secrets"), R"({"ok":[]})");
}

TEST(VaultCommands, ProjectsAndRefusedArguments) {
  testing::VaultServer server;
  DriverFixture d;
  sign_in(d->state(), server, server.add_user("ann@example.com"));
  EXPECT_EQ(d.line("create_project", R"({"name":"  Work "})").rfind(R"({"ok":)", 0), 0u);
  const std::string listed = d.line("list_projects");
  EXPECT_NE(listed.find(R"("name":"Work","secret_count":0,"icon":null})"), std::string::npos) << listed;
  EXPECT_EQ(d.line("create_project", R"({"name":"   "})"),
            R"({"err":{"code":"crypto","message":"invalid input: a project needs a name","quotes_server":false}})");
  EXPECT_EQ(d.line("rename_project", R"({"id":1.5,"name":"x"})").rfind(R"({"refused":"invalid args `id`)", 0), 0u);
  EXPECT_EQ(
      d.line("set_member_project", R"({"id":1,"userId":2})"),
      R"({"refused":"invalid args `shareProject` for command `set_member_project`: command set_member_project missing required key shareProject"})");
  EXPECT_EQ(d.line("delete_project", R"({"id":999})").rfind(R"({"err":{"code":"not_found")", 0), 0u);
}

}  // namespace
}  // namespace zorvic::desktop
