// Project pictures and the picture cache against the in-memory vault test
// server: setting, creating with, clearing and fetching pictures, and what the
// client refuses from a server that names or sends pictures wrongly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "project_icon/picture_fixtures.hpp"
#include "vault_fixture.hpp"
#include "zorvic/checks/project_icon.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/client/vault/project_icons.hpp"
#include "zorvic/client/vault/project_pictures.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/log.hpp"

namespace zorvic::client {
namespace {

using Bytes = std::vector<std::uint8_t>;
using project_icon::fixtures::Px;
using test::run;
using test::VaultFixture;

// Red follows x and green follows y, each wrapping at 256. The default size is neither square nor
// in the stored form, so normalising has to change the bytes, and a test can tell an uploaded
// original from its normalised form.
Bytes picture(std::uint32_t w = 300, std::uint32_t h = 200) {
  return project_icon::fixtures::png(w, h, [](std::uint32_t x, std::uint32_t y) {
    return Px{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90, 255};
  });
}

// Gives the bytes the client is expected to upload, so tests can work out the hash themselves. A
// refusal is reported and yields an empty vector instead of dereferencing a missing result.
Bytes normalized(const Bytes& in) {
  auto out = project_icon::normalize(in);
  EXPECT_TRUE(out);
  return out ? *out : Bytes{};
}

// A picture in the stored form whose bytes differ with `seed`.
Bytes stored_icon(std::uint8_t seed) {
  // The seed is the red value of every pixel, so two seeds give different pictures and hence
  // different hashes.
  return normalized(project_icon::fixtures::png(8, 8, [seed](std::uint32_t x, std::uint32_t y) {
    return Px{seed, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 255};
  }));
}

// A hash no picture has.
std::string fake_hash(std::size_t n) {
  // Pads the number with 'a' to 64 characters: 448 becomes 61 times 'a' followed by "448".
  // Lower-case hex of the right length passes the client's hash check, so such a hash does reach
  // the server.
  std::string h = std::to_string(n);
  return std::string(64 - h.size(), 'a') + h;
}

// An empty keep set, for a store_icons call that wants nothing protected.
const std::set<std::string> kNone;

struct PictureFixture : VaultFixture {
  // Reports on, and the queue kept as if an upload were under way, so that the
  // recorded events stay in it to be read.
  PictureFixture() {
    EXPECT_TRUE(state().telemetry.set_choice(true));
    state().telemetry.queue()->lock()->sending = true;
  }

  // Kinds in the order they were recorded, which the tests compare as a sequence.
  std::vector<UsageEvent::Kind> events() {
    std::vector<UsageEvent::Kind> out;
    for (const auto& e : state().telemetry.queue()->lock()->events) out.push_back(e.kind());
    return out;
  }
  // Reads the server's own state and not the client's view, so it shows what was really stored.
  // The project must exist, since at() throws for an unknown id.
  std::optional<std::string> icon_of(std::int64_t project) {
    std::optional<std::string> icon;
    server.inspect([&](const testing::VaultState& s) { icon = s.projects.at(project).icon; });
    return icon;
  }
  // Copies the cache while the session is locked. It dereferences the session, so a test that
  // signed out must sign in again before calling it.
  std::map<std::string, Bytes> cache() { return (*state().session.lock())->icon_cache; }
  std::size_t requests(std::string_view method, std::string_view path) {
    return server.requests_to(method, path).size();
  }
};

TEST(ProjectPictures, SetUploadsTheStoredFormCachesItAndRecordsTheEvent) {
  PictureFixture f;
  const std::int64_t work = f.plant_project(f.ann, "Work");
  const Bytes png = normalized(picture());

  // The raw 300 x 200 picture goes in, but the hash and the cached bytes below are those of its
  // normalised form.
  auto hash = run(set_project_icon(f.state(), work, picture()));
  ASSERT_TRUE(hash) << hash.error().message;
  EXPECT_EQ(*hash, api::project_icon_hash(png));
  EXPECT_EQ(f.icon_of(work), *hash);
  EXPECT_EQ(f.cache(), (std::map<std::string, Bytes>{{*hash, png}}));
  EXPECT_EQ(f.events(), std::vector<UsageEvent::Kind>{UsageEvent::Kind::project_picture_set});

  // The set picture is answered from the cache, without asking the server.
  auto icons = run(project_icons(f.state(), {*hash}));
  ASSERT_TRUE(icons) << icons.error().message;
  EXPECT_EQ(*icons, (std::vector<api::ProjectIcon>{{*hash, png}}));
  EXPECT_EQ(f.requests("POST", "/api/project-icons"), 0u);

  // Clearing leaves the cached bytes: a hash never names other bytes.
  ASSERT_TRUE(run(clear_project_icon(f.state(), work)));
  EXPECT_FALSE(f.icon_of(work));
  EXPECT_EQ(f.cache().size(), 1u);
  // Still the one event from setting the picture: clearing records none.
  EXPECT_EQ(f.events().size(), 1u);
}

TEST(ProjectPictures, RefusalsSendNothingAndKeepNothing) {
  PictureFixture f;
  const std::int64_t work = f.plant_project(f.ann, "Work");
  // Only the start of a BMP. The signature is enough for the refusal, so no valid picture data is
  // needed.
  const Bytes bmp = {'B', 'M', 0x3a, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0};

  auto unsupported = run(set_project_icon(f.state(), work, bmp));
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(),
            CommandError::with_code(ErrorCode::invalid, "Choose a PNG, JPEG, WebP or GIF picture."));

  // The server stores the picture but names it in upper case: nothing is
  // cached or recorded.
  const std::string upper = [&] {
    // The correct hash in the wrong case. The client has to compare exactly, because a cache entry
    // under the upper-case name would never be found by the real hash.
    std::string h = api::project_icon_hash(normalized(picture()));
    std::transform(h.begin(), h.end(), h.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    return h;
  }();
  // once() limits the forged answer to a single upload. It is a 200, so the refusal must come from
  // checking the name and not from the status.
  f.server.inject({"PUT", "/api/projects/*/icon"},
                  testing::Fault::answer(200, R"({"icon":")" + upper + R"("})").once());
  auto misnamed = run(set_project_icon(f.state(), work, picture()));
  ASSERT_FALSE(misnamed);
  EXPECT_EQ(misnamed.error(),
            CommandError::with_code(ErrorCode::server, "the server named the picture by the wrong hash"));

  // Signed out: the guard refuses before the picture is looked at.
  *f.state().session.lock() = std::nullopt;
  auto signed_out = run(set_project_icon(f.state(), work, bmp));
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message, "not logged in");

  // Three calls were made, but the unsupported picture and the signed-out call stop before any
  // upload.
  EXPECT_EQ(f.requests("PUT", "/api/projects/" + std::to_string(work) + "/icon"), 1u) << "only the misnamed upload";
  EXPECT_TRUE(f.events().empty());
  // The session was set to nullopt above, and cache() needs one to read.
  f.sign_in(f.ann);
  EXPECT_TRUE(f.cache().empty());
}

TEST(ProjectPictures, ANewProjectsPictureKeepsItsHashThroughTheCreation) {
  PictureFixture f;
  // Takes no state, so the picture can be prepared before there is a project to attach it to.
  auto icon = run(new_project_icon(picture(1000, 700)));
  ASSERT_TRUE(icon) << icon.error().message;
  EXPECT_EQ(icon->hash, api::project_icon_hash(icon->png));
  EXPECT_TRUE(zorvic::project_icon::check_project_icon_png(icon->png));
  EXPECT_TRUE(f.server.requests().empty()) << "nothing is uploaded for a project not yet created";
  EXPECT_TRUE(f.events().empty());

  // The already normalised bytes are passed on. Creation normalises what it gets, and a
  // stored-form PNG normalises to itself, so the hash shown to the user beforehand is also the one
  // the server ends up with.
  auto made = run(create_project_with_icon(f.state(), "  Work ", icon->png));
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->icon_error, std::nullopt);
  EXPECT_EQ(f.icon_of(made->id), icon->hash);
  EXPECT_EQ(f.events(),
            (std::vector<UsageEvent::Kind>{UsageEvent::Kind::project_created, UsageEvent::Kind::project_picture_set}));
}

TEST(ProjectPictures, CreationWithAPicture) {
  PictureFixture f;
  // A refused name or picture creates nothing.
  auto blank = run(create_project_with_icon(f.state(), "   ", picture()));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), CommandError::with_code(ErrorCode::crypto, "invalid input: a project needs a name"));
  Bytes cut = picture();
  // Half of a valid PNG keeps its signature, so it is recognised as a PNG and then fails in
  // decoding: "could not be read" rather than the wrong-format message.
  cut.resize(cut.size() / 2);
  auto damaged = run(create_project_with_icon(f.state(), "Work", cut));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(),
            CommandError::with_code(ErrorCode::invalid, "That picture could not be read. It may be damaged."));
  // Covers both refusals: the name and the picture are checked before the project is created, so
  // no project is left behind without its picture.
  EXPECT_TRUE(f.server.requests().empty());

  // Once the project exists, a picture that cannot be saved is data. (Its
  // answer lost: the client cannot tell whether the server stored it.)
  f.server.inject({"PUT", "/api/projects/*/icon"}, testing::Fault::drop_before_commit());
  // The call succeeds although the upload failed. The project exists by then, and an error would
  // invite a retry that creates a second one.
  auto unsaved = run(create_project_with_icon(f.state(), "Work", picture()));
  ASSERT_TRUE(unsaved) << unsaved.error().message;
  EXPECT_EQ(unsaved->icon_error, "no confirmation came back from the server, so it may have been saved");
  EXPECT_FALSE(f.icon_of(unsaved->id));
  // Only the creation is recorded; the picture event needs a confirmed upload.
  EXPECT_EQ(f.events(), std::vector<UsageEvent::Kind>{UsageEvent::Kind::project_created});

  *f.state().session.lock() = std::nullopt;
  auto signed_out = run(create_project_with_icon(f.state(), "Home", picture()));
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message, "not logged in");
}

TEST(ProjectIcons, HashesAreCheckedFirstEvenWhenSignedOut) {
  PictureFixture f;
  *f.state().session.lock() = std::nullopt;
  // A well-formed hash, placed before the bad one in each call to show that one bad entry refuses
  // the whole list.
  const std::string good(64, 'a');
  // The cases cover upper case, one character short, one too long, and characters that must be
  // escaped when quoted in the message.
  const struct {
    std::string hash;
    std::string message;
  } cases[] = {
      {std::string(64, 'A'), "not a project icon hash: \"" + std::string(64, 'A') + "\""},
      {std::string(63, 'a'), "not a project icon hash: \"" + std::string(63, 'a') + "\""},
      {std::string(65, 'a'), "not a project icon hash: \"" + std::string(65, 'a') + "\""},
      {"a\"b\\c\n", R"(not a project icon hash: "a\"b\\c\n")"},
  };
  for (const auto& c : cases) {
    auto r = run(project_icons(f.state(), {good, c.hash}));
    ASSERT_FALSE(r) << c.hash;
    EXPECT_EQ(r.error(), CommandError::with_code(ErrorCode::invalid, c.message));
  }
  auto r = run(project_icons(f.state(), {good}));
  ASSERT_FALSE(r);
  // With a valid hash the same signed-out call gets past the format check and fails on the session
  // instead, which shows the order of the two checks.
  EXPECT_EQ(r.error().message, "not logged in");
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(ProjectIcons, FetchesEachMissingHashOnceInBatchesAndAnswersInAskedOrder) {
  PictureFixture f;
  const Bytes p1 = stored_icon(1), p2 = stored_icon(2);
  const std::string h1 = api::project_icon_hash(p1), h2 = api::project_icon_hash(p2);
  const std::int64_t work = f.plant_project(f.ann, "Work"), home = f.plant_project(f.ann, "Home");
  f.server.edit([&](testing::VaultState& s) {
    s.icons[h1] = p1;
    s.icons[h2] = p2;
    s.projects[work].icon = h1;
    s.projects[home].icon = h2;
  });

  auto empty = run(project_icons(f.state(), {}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The list has 451 entries, 450 of them distinct: h2 comes first and again last, with 448
  // unknown hashes and h1 between. That puts h2 in the first batch and h1 in the third.
  std::vector<std::string> asked = {h2};
  for (std::size_t i = 0; i < 448; ++i) asked.push_back(fake_hash(i));
  asked.push_back(h1);
  asked.push_back(h2);
  auto icons = run(project_icons(f.state(), asked));
  ASSERT_TRUE(icons) << icons.error().message;
  // Unknown hashes are left out without an error, and the repeated h2 appears once, at its first
  // position.
  EXPECT_EQ(*icons, (std::vector<api::ProjectIcon>{{h2, p2}, {h1, p1}}));

  auto sent = f.server.requests_to("POST", "/api/project-icons");
  ASSERT_EQ(sent.size(), 3u) << "450 distinct hashes in batches of 200";
  std::vector<std::size_t> sizes;
  // Counts the hashes in each request body, so a batch that was split differently or carried the
  // duplicate would show.
  for (const auto& r : sent) sizes.push_back(json::decode<api::IconRequest>(std::string_view(r.body))->hashes.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));

  // Cached now: no further request.
  f.server.clear_requests();
  // Asked in the other order than before, so the answer must follow this call and not the earlier
  // fetch or the order of the cache.
  auto again = run(project_icons(f.state(), {h1, h2, h1}));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (std::vector<api::ProjectIcon>{{h1, p1}, {h2, p2}}));
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(ProjectIcons, PicturesThatAreUnaskedMisnamedOrNotPlainAreDroppedAndCounted) {
  PictureFixture f;
  const Bytes good = stored_icon(1), other = stored_icon(2);
  const std::string h_good = api::project_icon_hash(good), h_other = api::project_icon_hash(other);
  // The stored form with a tEXt chunk before IEND, named by its own bytes.
  Bytes texted = stored_icon(3);
  // A chunk with data length 2: the keyword "k" and its terminating zero, with no text. The CRC
  // covers the type and the data, six bytes starting after the length field, and is appended high
  // byte first.
  Bytes text_chunk = {0, 0, 0, 2, 't', 'E', 'X', 't', 'k', 0};
  const auto crc = static_cast<std::uint32_t>(crc32(0L, text_chunk.data() + 4, 6));
  for (int shift = 24; shift >= 0; shift -= 8) text_chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  // IEND has no data and takes 12 bytes (length, type, CRC), so this position is just before it.
  // The file stays a valid PNG, and only the plain-form check can refuse it.
  texted.insert(texted.end() - 12, text_chunk.begin(), text_chunk.end());
  const std::string h_texted = api::project_icon_hash(texted);
  const std::string h_asked = fake_hash(1);

  const auto answer = json::to_string(std::vector<api::ProjectIcon>{
      {h_good, good},      // passes
      {h_other, other},    // good picture, but nobody asked for it
      {h_asked, good},     // asked for, but the bytes are another picture
      {h_texted, texted},  // named by its bytes, but not a plain PNG
  });
  f.server.inject({"POST", "/api/project-icons"}, testing::Fault::answer(200, answer).once());
  log::ScopedCapture logs;
  // h_texted is asked for and matches its bytes, and h_asked is asked for but does not match, so
  // each bad entry fails exactly one of the three checks.
  auto icons = run(project_icons(f.state(), {h_good, h_asked, h_texted}));
  ASSERT_TRUE(icons) << icons.error().message;
  EXPECT_EQ(*icons, (std::vector<api::ProjectIcon>{{h_good, good}}));
  // The dropped pictures must stay out of the cache as well, or a later call would serve them
  // without checking.
  EXPECT_EQ(f.cache(), (std::map<std::string, Bytes>{{h_good, good}}));

  std::vector<log::CapturedEvent> warnings;
  for (const auto& e : logs.events())
    if (e.level == log::Level::warn) warnings.push_back(e);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "zorvic_client");
  EXPECT_EQ(warnings[0].message, "dropped project icons that were unasked, misnamed or not a plain PNG");
  // One warning for the whole answer, with the number dropped: the unasked, the misnamed and the
  // one with a text chunk.
  EXPECT_EQ(warnings[0].field("refused"), "3");
}

TEST(ProjectIcons, AFailedBatchAnswersItsErrorAndKeepsTheEarlierBatches) {
  PictureFixture f;
  const Bytes p1 = stored_icon(1);
  const std::string h1 = api::project_icon_hash(p1);
  f.server.edit([&](testing::VaultState& s) { s.icons[h1] = p1; });
  const std::int64_t work = f.plant_project(f.ann, "Work");
  f.server.edit([&](testing::VaultState& s) { s.projects[work].icon = h1; });

  // 251 hashes make batches of 200 and 51. h1 is first and so belongs to the batch that succeeds.
  std::vector<std::string> asked = {h1};
  for (std::size_t i = 0; i < 250; ++i) asked.push_back(fake_hash(i));
  // after(1) lets the first request through and drops the second.
  f.server.inject({"POST", "/api/project-icons"}, testing::Fault::drop_before_commit().after(1));
  auto failed = run(project_icons(f.state(), asked));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::network) << failed.error().message;

  f.server.clear_requests();
  auto later = run(project_icons(f.state(), {h1}));
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(*later, (std::vector<api::ProjectIcon>{{h1, p1}}));
  // No request here shows that h1 was cached before the second batch failed, though the failed
  // call returned no pictures.
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(ProjectIcons, TheCacheLastsAsLongAsTheSessionAndNotLonger) {
  PictureFixture f;
  const std::int64_t work = f.plant_project(f.ann, "Work");
  auto hash = run(set_project_icon(f.state(), work, picture()));
  ASSERT_TRUE(hash);

  ASSERT_TRUE(lock(f.state()));
  // Even an empty list is refused while locked, so the vault check comes before the shortcut for
  // nothing asked.
  auto locked = run(project_icons(f.state(), {}));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().code, ErrorCode::vault_locked);
  EXPECT_EQ(f.cache().size(), 1u) << "locking keeps the cache";

  clear_local_session(f.state());
  f.sign_in(f.ann);
  EXPECT_TRUE(f.cache().empty()) << "a new session starts with none";
  auto fetched = run(project_icons(f.state(), {*hash}));
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->size(), 1u);
  // The upload had filled the old session's cache. This single request shows that the new session
  // had to fetch the picture again.
  EXPECT_EQ(f.requests("POST", "/api/project-icons"), 1u);
}

TEST(StoreIcons, KeepsTheCacheNearItsBoundByDroppingWhatTheCallDidNotAsk) {
  std::map<std::string, Bytes> cache;
  // One-byte values are enough, since store_icons is handed entries directly and no PNG is checked
  // here.
  for (std::size_t i = 0; i < 790; ++i) cache[fake_hash(i)] = {1};
  std::vector<api::ProjectIcon> fresh;
  // `keep` names what the current call asked for: two hashes already cached and, added in the
  // loop, the 20 fresh ones.
  std::set<std::string> keep = {fake_hash(3), fake_hash(4)};
  for (std::size_t i = 1000; i < 1020; ++i) {
    fresh.push_back({fake_hash(i), {2}});
    keep.insert(fake_hash(i));
  }
  store_icons(cache, keep, fresh);
  // 790 cached and 20 fresh make 810, which is past the bound, so the 788 old entries not in
  // `keep` go, leaving 2 + 20 = 22.
  EXPECT_EQ(cache.size(), 22u);
  EXPECT_TRUE(cache.contains(fake_hash(3)) && cache.contains(fake_hash(1019)));

  // Within the bound nothing is dropped, and a hash stored again is replaced.
  store_icons(cache, kNone, {{fake_hash(3), {9}}});
  // The hash was already present, so the count stays the same, and the empty keep set costs no
  // entry.
  EXPECT_EQ(cache.size(), 22u);
  EXPECT_EQ(cache[fake_hash(3)], Bytes{9});
}

}  // namespace
}  // namespace zorvic::client
