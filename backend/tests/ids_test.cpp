#include "orvane/backend/ids.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvane::backend {
namespace {

TEST(DeviceId, DigestOfPrefixAndTrimmedText) {
    EXPECT_EQ(device_id_domain_prefix().size(), 21u);
    const std::string id = device_id_from_platform_uuid("4C4C4544-0042-3510-8052-B4C04F384D32");
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(device_id_from_platform_uuid("4C4C4544-0042-3510-8052-B4C04F384D32\n"), id);
    EXPECT_EQ(device_id_from_platform_uuid("\u3000 4C4C4544-0042-3510-8052-B4C04F384D32\t"), id);
    EXPECT_NE(device_id_from_platform_uuid("4c4c4544-0042-3510-8052-b4c04f384d32"), id);
    // Not a plain digest of the text.
    EXPECT_NE(device_id_from_platform_uuid(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(DeviceId, HexDigest) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hex_digest(bytes), "000fa0ff");
    EXPECT_EQ(hex_digest({}), "");
}

TEST(RandomIds, UuidVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string u = new_uuid_v4();
        ASSERT_EQ(u.size(), 36u) << u;
        EXPECT_EQ(u[8], '-');
        EXPECT_EQ(u[13], '-');
        EXPECT_EQ(u[18], '-');
        EXPECT_EQ(u[23], '-');
        EXPECT_EQ(u[14], '4') << u;
        EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
        EXPECT_EQ(u.find_first_not_of("0123456789abcdef-"), std::string::npos) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace orvane::backend
