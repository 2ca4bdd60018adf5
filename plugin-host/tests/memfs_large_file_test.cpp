// A memfs file far larger than the guest's first memory, written and read back through a
// mount: the guest grows its memory as its files grow.

#include <gtest/gtest.h>

#include "guest_files.hpp"
#include "orvane/plugin_host/vfs/factory.hpp"
#include "orvane/vfs/registry.hpp"

namespace orvane::plugin_host::vfs {
namespace {

namespace ov = ::orvane::vfs;

TEST(MemfsLargeFile, ATwentyFourMebibyteFileReadsBackWhole) {
    auto factory =
        *WasmPluginFactory::make(registered_guest("memfs"), MountSessionRegistry::make());
    auto registry = *ov::MountRegistry::make();
    registry.register_factory(factory);
    auto mount = registry.connect("memfs://large");
    ASSERT_TRUE(mount) << mount.error().to_string();
    const ov::VPath path = *ov::VPath::make("/large.bin");

    // A part is 1 MiB plus 3 bytes, so writes don't line up with 64 KiB memory pages: 23 full
    // parts are followed by one of 1,048,507 bytes.
    constexpr size_t kSize = size_t{24} << 20, kPart = (size_t{1} << 20) + 3;
    // The shift term tells 64 KiB blocks apart. Without it the pattern would repeat every 256
    // bytes, and a block read from the wrong place could pass: byte 0 is 0, while byte 65536 is 1.
    auto byte_at = [](size_t i) { return uint8_t(i * 31 + (i >> 16)); };
    auto writer = (*mount)->open_write(path, {});
    ASSERT_TRUE(writer) << writer.error().to_string();
    std::vector<uint8_t> part;
    for (size_t at = 0; at < kSize; at += part.size()) {
        part.resize(std::min(kPart, kSize - at));
        for (size_t i = 0; i < part.size(); ++i)
            part[i] = byte_at(at + i);
        ASSERT_TRUE(writer->write(part));
        ASSERT_TRUE(writer->flush());
    }
    ASSERT_TRUE(writer->finish());
    EXPECT_EQ((*mount)->stat(path)->size, kSize);

    auto reader = (*mount)->open_read(path);
    ASSERT_TRUE(reader);
    std::vector<uint8_t> buf(size_t{1} << 20);
    // Mismatches are counted and checked once after the loop, so a misplaced block gives one
    // failure instead of thousands.
    size_t total = 0, wrong = 0;
    for (;;) {
        auto got = reader->read(buf);
        ASSERT_TRUE(got);
        // A count of zero ends the file. Shorter reads are fine, because the expected offset
        // advances by what was actually returned.
        if (*got == 0) break;
        for (size_t i = 0; i < *got; ++i)
            wrong += buf[i] != byte_at(total + i);
        total += *got;
    }
    EXPECT_EQ(total, kSize);
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace orvane::plugin_host::vfs
