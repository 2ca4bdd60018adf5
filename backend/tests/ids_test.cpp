/*
 * Pins the device id derivation to a known digest, so that a change which would give existing
 * machines new ids fails here.
 */
#include "orvane/backend/ids.hpp"

#include <gtest/gtest.h>

namespace orvane::backend {
namespace {

TEST(DeviceId, DigestOfPrefixAndTrimmedText) {
    // The prefix counts 21 bytes with no terminator or separator before the text.
    EXPECT_EQ(device_id_domain_prefix().size(), 21u);
    const std::string id = device_id_from_platform_uuid("4C4C4544-0042-3510-8052-B4C04F384D32");
    // SHA-256 of "orvane:hw-uuid:sha256" and the text.
    EXPECT_EQ(id, "0bb5c0a0e65d604738b12dfa787623cd501240565f54c8a95df011780030dcdf");
    EXPECT_EQ(device_id_from_platform_uuid("4C4C4544-0042-3510-8052-B4C04F384D32\n"), id);
    EXPECT_EQ(device_id_from_platform_uuid("\u3000 4C4C4544-0042-3510-8052-B4C04F384D32\t"), id);
    // Letter case is not normalized, so the lowercase form gives another id.
    EXPECT_NE(device_id_from_platform_uuid("4c4c4544-0042-3510-8052-b4c04f384d32"), id);
    // Not a plain digest of the text.
    EXPECT_NE(device_id_from_platform_uuid(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(DeviceId, HexDigest) {
    // Bytes below 0x10 keep their leading zero: 0x0f becomes "0f".
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hex_digest(bytes), "000fa0ff");
    EXPECT_EQ(hex_digest({}), "");
}

}  // namespace
}  // namespace orvane::backend
