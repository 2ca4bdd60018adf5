/*
 * Covers the small files kept in the data folder, the installation id and the version record, and
 * the values derived from system files, the device id and the OS version. For the stored files, a
 * missing file reads as nothing stored, invalid content is an error, and a refused write leaves
 * the previous file as it was. Directory listings after a write check that no temporary file stays
 * behind. Expected device ids are computed with device_id_from_platform_uuid, so these tests cover
 * choosing and cleaning the source text rather than the digest.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backend_fakes.hpp"
#include "orvane/backend/config.hpp"
#include "orvane/backend/ids.hpp"
#include "orvane/backend/version_store.hpp"
#include "temp_dir.hpp"

namespace orvane::backend {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_text;
using testing::TempDir;

const std::string kId = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

TEST(InstallIdFile, ReadingTrimsAndTreatsBlankAsNone) {
    // Trimming covers Unicode spaces too: U+3000, U+2029 and U+00A0. A blank file is a successful
    // read without an id, not an error.
    const struct {
        std::string content;
        std::optional<std::string> id;
    } cases[] = {
        {kId + "\n", kId},  {kId + "\n\n  \n", kId},           {"\u3000\t" + kId + "\u2029", kId},
        {"", std::nullopt}, {" \n\t\r\n\u00a0", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("install_id", c.content);
        const auto id = read_install_id(dir.path());
        ASSERT_TRUE(id) << id.error();
        EXPECT_EQ(*id, c.id) << "content \"" << c.content << "\"";
    }
}

TEST(InstallIdFile, MissingOrNotAFileIsNoId) {
    TempDir dir;
    // nullopt stands for a data directory that could not be determined.
    EXPECT_EQ(read_install_id(std::nullopt).value(), std::nullopt);
    EXPECT_EQ(read_install_id(dir.path()).value(), std::nullopt);
    EXPECT_EQ(read_install_id(dir.path() / "missing").value(), std::nullopt);
    // A directory in the file's place also counts as no id.
    fs::create_directory(dir.path() / "install_id");
    EXPECT_EQ(read_install_id(dir.path()).value(), std::nullopt);
}

TEST(InstallIdFile, UnreadableFileIsAnError) {
    TempDir dir;
    // Neither byte can occur in UTF-8. Unlike a blank file, this must be reported, or the caller
    // would take it for a first run.
    dir.write("install_id", "\xff\xfe");
    const auto id = read_install_id(dir.path());
    const std::string prefix = "read " + (dir.path() / "install_id").string() + ": ";
    EXPECT_TRUE(error_of(id).starts_with(prefix)) << error_of(id);
}

TEST(InstallIdFile, WriteCreatesTheFolderAndLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path data = dir.path() / "a" / "Orvane";
    // Both missing folder levels are created, and the text is trimmed and stored with exactly one
    // newline.
    ASSERT_TRUE(write_install_id(data, "  " + kId + "\n"));
    EXPECT_EQ(read_text(data / "install_id"), kId + "\n");
    EXPECT_EQ(read_install_id(data).value(), kId);
    // The id file must be the only entry, which rules out a leftover temporary file.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"install_id"});

    EXPECT_EQ(error_of(write_install_id(std::nullopt, kId)),
              "application data directory unavailable");
    // A folder that cannot be made gives the system's text.
    dir.write("file", "x");
    EXPECT_NE(error_of(write_install_id(dir.path() / "file" / "sub", kId)).find("Not a directory"),
              std::string::npos);
}

TEST(InstallIdFile, AnIdThatWouldNotReadBackIsRefusedAndTheFileKept) {
    // E9 opens a sequence that never ends, and ED A0 80 encodes the surrogate U+D800, which UTF-8
    // forbids. A blank id would read back as no id at all.
    const struct {
        std::string id;
        std::string error;
    } cases[] = {
        {"id\xE9", "the installation id is not valid UTF-8"},
        {"\xED\xA0\x80", "the installation id is not valid UTF-8"},
        {" \n\t", "the installation id is blank"},
        {"", "the installation id is blank"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // A good id is stored first, so the checks below can tell a refused write from one that
        // emptied or replaced the file.
        ASSERT_TRUE(write_install_id(dir.path(), kId));
        EXPECT_EQ(error_of(write_install_id(dir.path(), c.id)), c.error) << c.id;
        EXPECT_EQ(read_install_id(dir.path()).value(), kId) << c.id;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"install_id"});
    }
}

TEST(InstallIdFile, SymlinkedFileStaysALink) {
    TempDir dir;
    const fs::path real = dir.write("real_id", "old\n");
    // The relative target is resolved from the link's own folder.
    fs::create_symlink("real_id", dir.path() / "install_id");
    ASSERT_TRUE(write_install_id(dir.path(), kId));
    // The write has to reach the link's target. Renaming a new file over the link itself would
    // turn it into a regular file and leave real_id with the old text.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "install_id"));
    EXPECT_EQ(read_text(real), kId + "\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"install_id", "real_id"}));
}

TEST(DeviceIdSources, FirstSourceThatOpensWins) {
    TempDir dir;
    const fs::path first = dir.write("machine-id", "aaaa1111\n");
    const fs::path second = dir.write("dbus-machine-id", "bbbb2222\n");
    const fs::path missing = dir.path() / "missing";
    const std::string a = device_id_from_platform_uuid("aaaa1111");
    const std::string b = device_id_from_platform_uuid("bbbb2222");

    // The two error texts mark different stages: "sysctl HW_UUID size" when no source opens, and
    // "sysctl HW_UUID" when one opens but cannot be read. In the last row the directory opens, so
    // it is chosen, and its read error is final even though a good source follows.
    const struct {
        std::vector<fs::path> sources;
        std::string result;
    } cases[] = {
        {{first, second}, a},
        {{missing, second}, b},
        {{first}, a},
        {{missing, missing}, "sysctl HW_UUID size"},
        {{}, "sysctl HW_UUID size"},
        {{dir.path(), first}, "sysctl HW_UUID"},  // opens and sizes, but cannot be read
    };
    for (const auto& c : cases) {
        const auto id = resolve_device_id(c.sources);
        // The result column holds either an id or an error text, so whichever came back is
        // compared.
        EXPECT_EQ(id ? *id : id.error(), c.result)
            << c.sources.size() << " sources, first " << (c.sources.empty() ? "" : c.sources[0]);
    }
}

TEST(DeviceIdSources, TextIsCutAtNulAndDecodedLossily) {
    TempDir dir;
    // The explicit length of 9 keeps the NUL and "junk" in the file. Cutting at the NUL leaves
    // "abc\n", which is trimmed to "abc".
    const fs::path with_nul = dir.write("id", std::string("abc\n\0junk", 9));
    EXPECT_EQ(resolve_device_id(std::vector{with_nul}).value(),
              device_id_from_platform_uuid("abc"));
    // Invalid bytes become U+FFFD and still give an id, whereas the installation id file rejects
    // them.
    const fs::path invalid = dir.write("bad", "ab\xff");
    EXPECT_EQ(resolve_device_id(std::vector{invalid}).value(),
              device_id_from_platform_uuid("ab\xEF\xBF\xBD"));
}

TEST(DeviceIdSources, ThisMachineHasAStableId) {
    const auto id = resolve_device_id();
    // Minimal systems and containers may have no machine id, so its absence skips the test.
    if (!id) GTEST_SKIP() << "no machine id here: " << id.error();
    // A SHA-256 digest has 32 bytes, written as 64 hex digits.
    EXPECT_EQ(id->size(), 64u);
    EXPECT_EQ(resolve_device_id().value(), *id);
}

TEST(OsVersion, FromOsReleaseElseKernel) {
    TempDir dir;
    // The value may be in double quotes, in single quotes or bare; the quotes are not part of the
    // version.
    const struct {
        std::string content;
        std::string version;
    } cases[] = {
        {"NAME=\"Debian\"\nVERSION_ID=\"12\"\n", "12"},
        {"VERSION_ID=22.04\n", "22.04"},
        {"VERSION_ID='3.19.1'\n", "3.19.1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(os_version(dir.write("os-release", c.content)), c.version) << c.content;
    // Without VERSION_ID: the kernel's release.
    const std::string kernel = os_version(dir.write("os-release", "ID=arch\n"));
    EXPECT_FALSE(kernel.empty());
    EXPECT_NE(kernel, "unknown");
    // A missing file falls back to the kernel release just as one without VERSION_ID does.
    EXPECT_EQ(os_version(dir.path() / "none"), kernel);
}

TEST(VersionFileStore, WrittenForms) {
    // Absent members are left out rather than written as null, and skipped_version comes before
    // last_motd_id.
    const struct {
        VersionFile record;
        std::string text;
    } cases[] = {
        {{}, "{}\n"},
        {{std::nullopt, "m-7"}, "{\n  \"last_motd_id\": \"m-7\"\n}\n"},
        {{"1.2", "m"}, "{\n  \"skipped_version\": \"1.2\",\n  \"last_motd_id\": \"m\"\n}\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ASSERT_TRUE(save_version_file(dir.path(), c.record));
        EXPECT_EQ(read_text(dir.path() / "version.json"), c.text);
        EXPECT_EQ(load_version_file(dir.path()).value(), c.record);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"version.json"});
    }
}

TEST(VersionFileStore, TextsReadBackTheSameOrAreRefusedWithTheFileKept) {
    // The first row is valid UTF-8 despite its quote, control characters and the noncharacter
    // U+FFFE, so it must survive JSON escaping unchanged. ED B0 80 encodes the surrogate U+DC00
    // and is refused. The error names the member at fault.
    const struct {
        VersionFile record;
        std::string error;  // empty: stored
    } cases[] = {
        {{"2.0-\xCE\xB2", "motd \"\x01\t\n\xEF\xBF\xBE"}, ""},
        {{"2.0\xFF", "m"}, "`skipped_version` is not valid UTF-8"},
        {{std::nullopt, "m\xE9"}, "`last_motd_id` is not valid UTF-8"},
        {{"1", "\xED\xB0\x80"}, "`last_motd_id` is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // An existing record lets the refused rows show that its bytes are kept.
        ASSERT_TRUE(save_version_file(dir.path(), VersionFile{"old", "old"}));
        const std::string before = read_text(dir.path() / "version.json");
        const auto saved = save_version_file(dir.path(), c.record);
        if (c.error.empty()) {
            EXPECT_TRUE(saved) << error_of(saved);
            EXPECT_EQ(load_version_file(dir.path()).value(), c.record);
        } else {
            EXPECT_EQ(error_of(saved), c.error);
            EXPECT_EQ(read_text(dir.path() / "version.json"), before);
        }
        EXPECT_EQ(dir.names(), std::vector<std::string>{"version.json"});
    }
}

TEST(VersionFileStore, Reading) {
    // null equals an absent member, and unknown members are ignored. An array is read by position,
    // skipped_version then last_motd_id, so "[]" is too short. A wrong type, a repeated member or
    // a second value after the first is a parse error.
    const struct {
        std::string content;
        std::optional<VersionFile> record;  // none: a parse error
    } cases[] = {
        {R"({"skipped_version": null})", VersionFile{}},
        {R"({"skipped_version": "1.2", "other": [1, {"a": null}]})", VersionFile{"1.2", {}}},
        {"{\"last_motd_id\": \"m\"}\n\r\n\t ", VersionFile{{}, "m"}},
        {R"(["1.0", null])", VersionFile{"1.0", {}}},
        {"[]", std::nullopt},
        {R"({"skipped_version": 1.2})", std::nullopt},
        {R"({"last_motd_id": "a", "last_motd_id": "b"})", std::nullopt},
        {R"({} {})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("version.json", c.content);
        const auto loaded = load_version_file(dir.path());
        if (c.record) {
            // On a failed load, the error text is put into the substitute record so that the
            // mismatch message shows it.
            EXPECT_EQ(loaded.value_or(VersionFile{"(error)", error_of(loaded)}), *c.record)
                << c.content;
        } else {
            const std::string prefix = "parse " + (dir.path() / "version.json").string() + ": ";
            EXPECT_TRUE(error_of(loaded).starts_with(prefix))
                << c.content << "\nerror: " << error_of(loaded);
        }
    }
}

TEST(VersionFileStore, MissingFileOrFolder) {
    TempDir dir;
    // Loading treats a missing folder or file as an empty record, while saving without a folder is
    // an error.
    EXPECT_EQ(load_version_file(std::nullopt).value(), VersionFile{});
    EXPECT_EQ(load_version_file(dir.path()).value(), VersionFile{});
    EXPECT_EQ(error_of(save_version_file(std::nullopt, {})),
              "application data directory unavailable");
    // The folder is not created.
    EXPECT_NE(error_of(save_version_file(dir.path() / "absent", {})), "(no error)");
    // write_install_id creates its folder; saving the version record does not.
    EXPECT_FALSE(fs::exists(dir.path() / "absent"));
    fs::create_directory(dir.path() / "version.json");
    EXPECT_EQ(load_version_file(dir.path()).value(), VersionFile{});
}

// Each setter loads the record, changes one member and saves the whole, so the other member has to
// survive in either order of calls.
TEST(VersionFileStore, SettersKeepTheOtherMember) {
    TempDir dir;
    ASSERT_TRUE(save_last_motd_id(dir.path(), "m1"));
    ASSERT_TRUE(save_skipped_version(dir.path(), "2.0"));
    EXPECT_EQ(load_version_file(dir.path()).value(), (VersionFile{"2.0", "m1"}));
    ASSERT_TRUE(save_last_motd_id(dir.path(), "m2"));
    EXPECT_EQ(load_version_file(dir.path()).value(), (VersionFile{"2.0", "m2"}));
}

TEST(VersionFileStore, SetterWritesNothingAfterAFailedLoad) {
    TempDir dir;
    // If the setter went on with an empty record after the failed load, it would overwrite the
    // content that could not be parsed.
    dir.write("version.json", "{broken");
    const auto saved = save_last_motd_id(dir.path(), "m");
    EXPECT_TRUE(error_of(saved).starts_with("parse ")) << error_of(saved);
    EXPECT_EQ(read_text(dir.path() / "version.json"), "{broken");
}

TEST(VersionFileStore, SymlinkedFileStaysALink) {
    TempDir dir;
    fs::create_directory(dir.path() / "elsewhere");
    const fs::path real = dir.write("elsewhere/v.json", "{}\n");
    // This link is absolute and leads into another folder. The new text must land in that target,
    // with the link kept and nothing extra left beside it.
    fs::create_symlink(real, dir.path() / "version.json");
    ASSERT_TRUE(save_skipped_version(dir.path(), "3.1"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "version.json"));
    EXPECT_EQ(read_text(real), "{\n  \"skipped_version\": \"3.1\"\n}\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"elsewhere", "version.json"}));
}

}  // namespace
}  // namespace orvane::backend
