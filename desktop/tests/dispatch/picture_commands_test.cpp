// The project picture commands through the headless driver, as the page calls
// them: the scripted open dialog with its filter, the picked file's read and
// its limit, and the pictures set, created, fetched and cleared against the
// in-memory vault test server.
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <string>
#include <vector>

#include "driver_support.hpp"
#include "zorvic/base64.hpp"
#include "zorvic/checks/project_icon.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/testing/vault_server.hpp"

namespace zorvic::desktop {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::DriverFixture;

// A w x h RGBA PNG of a gradient.
Bytes png_picture(std::uint32_t w, std::uint32_t h) {
  // Widening w first makes the whole product a size_t, so it cannot wrap in 32 bits. A 300 x 200
  // picture takes 240000 bytes.
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  // Every fourth byte is alpha and set to 255, fully opaque. The colour bytes grow with i / 7 and
  // wrap at 256, so the picture is not one flat colour.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i / 7);
  png_image image{};
  // libpng's simplified API checks the version field, so it must be set before the first call.
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer the call just reports the size needed. The second call fills the buffer and
  // stores the length really written, to which the buffer is then cut. The stride 0 means rows
  // without gaps.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
  out.resize(size);
  return out;
}

void write_file(const std::filesystem::path& p, const Bytes& bytes) {
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // command reads it.
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The page's form of the picture's bytes: a JSON array of integers.
std::string byte_array(const Bytes& bytes) {
  std::string out = "[";
  // A comma goes before each element but the first, and to_string prints the byte as a number:
  // {137, 80} gives "[137,80]", and no bytes give "[]".
  for (std::size_t i = 0; i < bytes.size(); ++i) out += (i ? "," : "") + std::to_string(bytes[i]);
  return out + "]";
}

// Cuts the value out of an answer by dropping the six characters of the prefix and the closing
// brace: {"ok":null} has 11 characters, so 4 are kept, "null". The length test keeps the
// subtraction from wrapping on a short line.
std::string ok_value(const std::string& line) {
  EXPECT_TRUE(line.starts_with(R"({"ok":)")) << line;
  return line.size() > 7 ? line.substr(6, line.size() - 7) : "";
}
const std::string kTooLarge =
    R"({"err":{"code":"invalid","message":"That picture is too large. Choose one under 20 MB.","quotes_server":false}})";

TEST(PictureCommands, ANewProjectsPictureNeedsNoSessionAndShowsThePictureFilter) {
  DriverFixture d;
  write_file(d.dir / "logo.png", png_picture(300, 200));
  // One scripted choice serves one dialog. The second call at the end of this test finds none left
  // and is answered as cancelled.
  d->dialogs().script(d.dir / "logo.png");
  const auto answer = json::parse(ok_value(d.line("pick_new_project_icon")));
  ASSERT_TRUE(answer) << answer.error().message;
  auto icon = json::from_value<api::ProjectIcon>(*answer);
  ASSERT_TRUE(icon) << icon.error().message;
  // The hash is worked out again from the returned bytes, which ties the two members of the answer
  // together.
  EXPECT_EQ(icon->hash, api::project_icon_hash(icon->png));
  EXPECT_TRUE(project_icon::check_project_icon_png(icon->png));

  // Read before the second pick, so exactly one request is expected.
  const auto shown = d->dialogs().shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, FileDialogRequest::Kind::open);
  EXPECT_EQ(shown[0].title, "");
  ASSERT_EQ(shown[0].filters.size(), 1u);
  EXPECT_EQ(shown[0].filters[0].name, "Picture");
  EXPECT_EQ(shown[0].filters[0].extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "webp", "gif"}));

  EXPECT_EQ(d.line("pick_new_project_icon"), R"({"ok":null})") << "cancelled";
}

TEST(PictureCommands, TheDialogComesBeforeTheSessionAndTheFilesLimitBeforeThePicture) {
  testing::VaultServer server;
  DriverFixture d;
  write_file(d.dir / "logo.png", png_picture(40, 40));
  // Null instead of a login error shows that the dialog runs first: a cancelled pick ends the
  // command before the session is looked at.
  EXPECT_EQ(d.line("pick_project_icon", R"({"id":1})"), R"({"ok":null})") << "cancelled while signed out";
  d->dialogs().script(d.dir / "logo.png");
  EXPECT_EQ(d.line("pick_project_icon", R"({"id":1})"),
            R"({"err":{"code":"error","message":"not logged in","quotes_server":false}})");

  test::sign_in_on(d->state(), server, server.add_user("ann@example.com"));
  // 30 << 20 is 31457280 bytes, well over the limit. The content is no picture either, so getting
  // the size message shows that the limit is applied before the bytes are examined.
  Bytes huge(30u << 20, 0);
  huge[0] = 0x89;
  write_file(d.dir / "huge.png", huge);
  d->dialogs().script(d.dir / "huge.png");
  EXPECT_EQ(d.line("pick_project_icon", R"({"id":1})"), kTooLarge);
  // The name ends in .png but the bytes start with BM, the mark of a bitmap, so the refusal must
  // come from the contents.
  write_file(d.dir / "bitmap.png", Bytes{'B', 'M', 0x3a, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0});
  d->dialogs().script(d.dir / "bitmap.png");
  EXPECT_EQ(d.line("pick_project_icon", R"({"id":1})"),
            R"({"err":{"code":"invalid","message":"Choose a PNG, JPEG, WebP or GIF picture.","quotes_server":false}})");
  d->dialogs().script(d.dir / "missing.png");
  // Just the start is compared, up to the path; the system's error text follows it.
  EXPECT_TRUE(
      d.line("pick_project_icon", R"({"id":1})")
          .starts_with(R"({"err":{"code":"storage","message":"could not use )" + (d.dir / "missing.png").string()));
  // None of the failed picks may have sent a picture to the server.
  EXPECT_TRUE(server.requests_to("PUT", "/api/projects/1/icon").empty());
}

TEST(PictureCommands, CreateSetFetchAndClearAgainstTheServer) {
  testing::VaultServer server;
  DriverFixture d;
  test::sign_in_on(d->state(), server, server.add_user("ann@example.com"));

  write_file(d.dir / "logo.png", png_picture(300, 200));
  d->dialogs().script(d.dir / "logo.png");
  auto icon = json::from_value<api::ProjectIcon>(*json::parse(ok_value(d.line("pick_new_project_icon"))));
  ASSERT_TRUE(icon);

  // The picked picture goes back as an array of integers, the way the page sends it, and the
  // command creates the project and sets the picture in one call.
  const std::string created =
      ok_value(d.line("create_project_with_icon", R"({"name":"Work","image":)" + byte_array(icon->png) + "}"));
  ASSERT_TRUE(created.ends_with(R"(,"icon_error":null})")) << created;
  // The value starts with {"id": which is six characters, so the id runs from there to the first
  // comma: {"id":9,"icon_error":null} gives "9".
  const std::string id = created.substr(6, created.find(',') - 6);
  EXPECT_NE(d.line("list_projects").find(R"("name":"Work","secret_count":0,"icon":")" + icon->hash + "\""),
            std::string::npos);

  // The same hash is asked for twice, and the answer must hold the picture once.
  const std::string wanted = R"({"hashes":[")" + icon->hash + R"(",")" + icon->hash + R"("]})";
  EXPECT_EQ(d.line("project_icons", wanted),
            R"({"ok":[{"hash":")" + icon->hash + R"(","png":")" + base64::encode(icon->png) + R"("}]})");
  EXPECT_TRUE(server.requests_to("POST", "/api/project-icons").empty()) << "the set picture was cached";

  write_file(d.dir / "other.png", png_picture(64, 64));
  d->dialogs().script(d.dir / "other.png");
  const std::string other = ok_value(d.line("pick_project_icon", R"({"id":)" + id + "}"));
  // The answer is the new hash as a JSON string: 64 characters and two quotes. The quotes are
  // kept, so it can be pasted into the search below as it is.
  ASSERT_EQ(other.size(), 66u) << other;
  EXPECT_NE(d.line("list_projects").find(R"("icon":)" + other), std::string::npos);

  // Clearing answers null, and the list then shows the project's icon as null instead of dropping
  // the key.
  EXPECT_EQ(d.line("clear_project_icon", R"({"id":)" + id + "}"), R"({"ok":null})");
  EXPECT_NE(d.line("list_projects").find(R"("icon":null)"), std::string::npos);
}

TEST(PictureCommands, ArgumentsOfTheWrongKindAreRefusedBeforeAnythingRuns) {
  DriverFixture d;
  // 256 is one more than a byte can hold, so the whole image argument is refused and the value is
  // not cut to 8 bits.
  EXPECT_TRUE(d.line("create_project_with_icon", R"({"name":"Work","image":[1,256]})")
                  .starts_with(R"({"refused":"invalid args `image` for command `create_project_with_icon`)"));
  EXPECT_TRUE(d.line("clear_project_icon", R"({"id":1.5})").starts_with(R"({"refused":"invalid args `id`)"));
  EXPECT_TRUE(d.line("project_icons", R"({"hashes":"abc"})").starts_with(R"({"refused":"invalid args `hashes`)"));
  // An array of strings has the right shape, so this call gets past the argument check. The
  // command itself turns the hash down, which makes the answer an "err" and not a "refused".
  EXPECT_EQ(d.line("project_icons", R"({"hashes":["ABC"]})"),
            R"({"err":{"code":"invalid","message":"not a project icon hash: \"ABC\"","quotes_server":false}})");
  EXPECT_TRUE(d->dialogs().shown().empty());
}

}  // namespace
}  // namespace zorvic::desktop
