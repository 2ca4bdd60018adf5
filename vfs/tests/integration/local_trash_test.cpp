/*
 * Checks that trashing moves an item into the home Trash of a scratch data folder, and that a
 * failure leaves the item where it was. The fixture moves its working folder next to that Trash
 * before a test creates its files; the tests then look at both places through plain file calls.
 * The Trash lies outside the per-test folder, so what one test leaves or breaks there can be met
 * by the next.
 */
#include "local_fixture.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::vfs::testing {
namespace {

using namespace vfs_types;

// The Trash keeps the items under "files" and a .trashinfo record for each under "info".
fs::path trash_dir() {
    return trash_scratch() / "data" / "Trash";
}

class LocalTrashTest : public LocalFsTest {
  protected:
    void SetUp() override {
        LocalFsTest::SetUp();
        // dir_ is about to name another folder, so the one it named so far is removed while its
        // path is still known. fs::remove takes a folder only when it is empty, which holds as
        // long as no test file has been written.
        fs::remove(dir_);
        // The items must sit on the home Trash's file system.
        dir_ = trash_scratch() / ("items-" + std::to_string(::getpid()) + "-" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The process id and the test's name keep the folders of parallel runs apart.
        fs::create_directories(dir_);
    }
};

TEST_F(LocalTrashTest, TheItemLandsInTheHomeTrash) {
    write_file("doc.txt", "d");
    EXPECT_EQ(describe(mount_->trash(at("doc.txt"))), "ok");
    EXPECT_FALSE(fs::exists(host("doc.txt")));
    EXPECT_TRUE(fs::exists(trash_dir() / "files" / "doc.txt"));
    EXPECT_TRUE(fs::exists(trash_dir() / "info" / "doc.txt.trashinfo"));
}

TEST_F(LocalTrashTest, ANameThatIsNotUtf8IsTrashedByItsBytes) {
    write_file("x\xFF", "raw");
    // This name is what the first one turns into when its bad byte is replaced by U+FFFD. A
    // listing that merely replaced the byte would give both files one name, and the wrong one
    // could be trashed.
    write_file("x\xEF\xBF\xBD", "replacement");
    auto listing = mount_->read_dir_listing_at(at());
    ASSERT_TRUE(listing) << listing.error();
    // The listed name of the first file, whichever order the folder lists them in.
    std::optional<std::string> raw;
    for (const auto& e : listing->entries.entries())
        if (e.name != "x\xEF\xBF\xBD") raw = e.name;
    ASSERT_TRUE(raw);
    EXPECT_EQ(describe(mount_->trash(*at().join(*raw))), "ok");
    EXPECT_FALSE(fs::exists(host("x\xFF")));
    EXPECT_EQ(read_file("x\xEF\xBF\xBD"), "replacement");
    std::ifstream in(trash_dir() / "files" / "x\xFF", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "raw");
}

TEST_F(LocalTrashTest, ALinkIsTrashedItself) {
    write_file("real/keep", "k");
    fs::create_directory_symlink(host("real"), host("shortcut"));
    EXPECT_EQ(describe(mount_->trash(at("shortcut"))), "ok");
    // fs::exists would follow the link, so is_symlink is the call that tells whether the link
    // itself is gone.
    EXPECT_FALSE(fs::is_symlink(host("shortcut")));
    EXPECT_TRUE(fs::exists(host("real/keep")));
    EXPECT_TRUE(fs::is_symlink(trash_dir() / "files" / "shortcut"));
}

TEST_F(LocalTrashTest, AFailedTrashIsReportedAndTheItemStays) {
    write_file("stay.txt", "s");
    // A Trash whose "files" folder is a plain file cannot take anything.
    fs::create_directories(trash_dir());
    // An earlier test may have left a real "files" folder with items in it, and a plain file
    // cannot be created over a folder.
    fs::remove_all(trash_dir() / "files");
    std::ofstream(trash_dir() / "files") << "";
    const auto r = mount_->trash(at("stay.txt"));
    // The blocking file goes before the first assertion, so a failure here cannot spoil the Trash
    // for other tests.
    fs::remove(trash_dir() / "files");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), FsError::Other);
    EXPECT_TRUE(r.error().to_string().starts_with("Error during a `trash` operation: "))
        << r.error().to_string();
    // Being longer than the prefix shows that a reason follows it. The wording of the reason is
    // left open.
    EXPECT_GT(r.error().to_string().size(),
              std::string("Error during a `trash` operation: ").size());
    EXPECT_EQ(read_file("stay.txt"), "s");
}

TEST_F(LocalTrashTest, WithoutTrashAllowedItIsNotSupported) {
    write_file("f", "");
    auto fields = std::make_shared<HostNativeFields>();
    fields->root = "/";
    fields->label = "/";
    fields->paths_are_host_paths = true;
    fields->allow_trash = false;
    const HostNativeDescriptor root(fields, "/");
    EXPECT_EQ(block_on(*root.remove_at(descriptor_path("f"), false, true)),
              FsResult<void>(std::unexpected(ErrorCode::NotSupported)));
    // The refusal must not turn into a plain delete: the file is still in its place.
    EXPECT_TRUE(fs::exists(host("f")));
}

}  // namespace
}  // namespace orvane::vfs::testing
