// A plug-in opened on a file as a file system of its own: the container guest reads an
// archive through the host's container-file import, from the local disk and from a
// plug-in's mount, whose file it gets as a private copy.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "guest_files.hpp"
#include "orvane/plugin_host/manifest_bundle.hpp"
#include "orvane/plugin_host/vfs/factory.hpp"
#include "orvane/plugin_host/vfs/source_descriptor.hpp"
#include "orvane/vfs/open_at_blocking.hpp"
#include "orvane/vfs/registry.hpp"
#include "orvane/vfs_types/streams.hpp"
#include "temp_dir.hpp"

namespace orvane::plugin_host::vfs {
namespace {

namespace ov = ::orvane::vfs;
using ov::VPath;
using vfs_types::ByteChunk;
using vfs_types::ErrorCode;

// The result of make is dereferenced without a look at failure, so text has to be a path that
// VPath::make accepts. The tests here pass absolute ones, such as "/" or "/docs/a.ctar".
VPath path(const std::string& text) {
    return *VPath::make(text);
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> out(size);
    // Multiplying by 31 alone would repeat every 256 bytes, so data shifted by such a block would
    // look right. The term i / 251 breaks that: with seed 7, byte 0 is 7 but byte 256 is 8, since
    // 256 * 31 is 0 modulo 256 and 256 / 251 adds 1.
    for (size_t i = 0; i < size; ++i)
        out[i] = uint8_t(i * 31 + seed + i / 251);
    return out;
}

struct Member {
    std::string name;
    std::vector<uint8_t> bytes;
    uint64_t claimed_extra = 0;  // the index says this many bytes more than there are
};

// "CTAR", the count, a 48-byte entry per member (name, offset, size), then the bytes.
std::vector<uint8_t> archive(const std::vector<Member>& members) {
    std::vector<uint8_t> out = {'C', 'T', 'A', 'R'};
    // Appends the low bytes of v, lowest first, whatever the machine's own byte order: put(3, 4)
    // gives 3, 0, 0, 0.
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    put(members.size(), 4);
    // The first member's bytes start right behind the index. With the three members of sample()
    // that is 8 + 48 * 3 = 152, so the 9 bytes of readme.txt lie at 152, big.bin at 161 and the
    // empty member at 150161, the archive's end.
    uint64_t offset = 8 + 48 * members.size();
    for (const Member& m : members) {
        std::string name = m.name;
        // Pads the name with zeros, or cuts it, to 32 bytes. With two numbers of 8 bytes this
        // keeps an entry at the 48 bytes that the offsets above count on.
        name.resize(32, '\0');
        out.insert(out.end(), name.begin(), name.end());
        put(offset, 8);
        put(m.bytes.size() + m.claimed_extra, 8);
        // Moves on by the bytes really stored, not by the claimed size, so a false claim does not
        // shift the members behind it. Only a claim on the last bytes of the archive reaches past
        // its end; an earlier one would run into the next member.
        offset += m.bytes.size();
    }
    for (const Member& m : members)
        out.insert(out.end(), m.bytes.begin(), m.bytes.end());
    return out;
}

const std::vector<Member>& sample() {
    // Built on first use and kept until the process ends, so a test may hold a reference to a
    // member's bytes for as long as it likes.
    static const std::vector<Member> members = {
        {"readme.txt", {'a', 'r', 'c', 'h', 'i', 'v', 'e', 'd', '\n'}},
        {"big.bin", pattern(150000, 7)},  // more than one chunk of either side
        {"empty", {}},
    };
    return members;
}

std::vector<std::string> names(const ov::Mount& mount) {
    auto stream = mount.read_dir(path("/"));
    // ASSERT_TRUE returns without a value and so cannot stand in a function that has a result. The
    // failure is recorded here, and the early return below keeps the bad stream from being
    // dereferenced.
    EXPECT_TRUE(stream) << stream.error().to_string();
    std::vector<std::string> out;
    if (!stream) return out;
    // An empty batch marks the end. A failed one ends the loop too, and the names gathered until
    // then are returned, in the order in which the mount gave them.
    for (auto batch = (*stream)->next_batch(64); batch && !batch->empty();
         batch = (*stream)->next_batch(64))
        for (const auto& e : *batch)
            out.push_back(e.name);
    return out;
}

std::vector<uint8_t> read_all(const ov::Mount& mount, const std::string& file) {
    auto reader = mount.open_read(path(file));
    EXPECT_TRUE(reader) << file << ": " << reader.error().to_string();
    std::vector<uint8_t> out;
    if (!reader) return out;
    // Bytes that arrived before a failed read stay in out and are returned, so the caller's
    // comparison shows how far the read came.
    auto got = reader->read_to_end(out);
    EXPECT_TRUE(got) << file << ": " << got.error().to_string();
    return out;
}

// What a read stream gave: its bytes and how it ended.
struct Drained {
    std::vector<uint8_t> bytes;
    vfs_types::FsResult<void> end;
};

// Polls several streams in turn, one chunk each, until all have ended.
std::vector<Drained> drain_interleaved(std::vector<vfs_types::ByteStreamPair> pairs) {
    std::vector<Drained> out(pairs.size());
    std::vector<bool> ended(pairs.size(), false);
    for (size_t left = pairs.size(); left > 0;) {
        // One chunk is taken from each live stream per pass. Were the streams to share a read
        // position, their bytes would end up mixed here, while draining one after the other could
        // hide it.
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (ended[i]) continue;
            // Nothing in this loop waits to be woken, hence the idle waker. The streams used here
            // have to answer at once, and a pending answer is recorded as a failure.
            auto next = pairs[i].stream->poll_next(vfs_types::Waker::idle());
            EXPECT_FALSE(next.is_pending());
            if (next.has_item()) {
                const ByteChunk chunk = std::move(next).take_item();
                out[i].bytes.insert(out[i].bytes.end(), chunk.data(), chunk.data() + chunk.size());
                continue;
            }
            ended[i] = true;
            --left;
            // The order is fixed: the stream is let go first and its completion is waited for
            // after that, so the wait happens with the reading side already closed. The completion
            // tells a plain end from one caused by an error, which the stream's end alone does not
            // show.
            pairs[i].stream.reset();
            out[i].end = vfs_types::block_on(*pairs[i].completion);
        }
    }
    return out;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t from) {
    // The start is held to the size, since an iterator past end() would be undefined. Of 5 bytes
    // from 9, min gives 5 and the slice is empty.
    return {bytes.begin() + std::ptrdiff_t(std::min(from, bytes.size())), bytes.end()};
}

class ContainerGuest : public ::testing::Test {
  protected:
    // Both factories get the same session registry, which lets a test find the memfs session by
    // its address. sessions_ is declared before them, so it exists when they are made.
    ContainerGuest()
        : sessions_(MountSessionRegistry::make()),
          container_(*WasmPluginFactory::make(registered_guest("container"), sessions_)),
          memfs_(*WasmPluginFactory::make(registered_guest("memfs"), sessions_)),
          registry_(*ov::MountRegistry::make()) {
        registry_.register_factory(container_);
        registry_.register_factory(memfs_);
    }

    void SetUp() override {
        // The old value is copied into a string before setenv runs, because changing the variable
        // may invalidate the pointer that getenv returned.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_ = old;
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    }
    void TearDown() override {
        // The optional keeps a variable that was unset apart from one that was set to an empty
        // text; the first has to be removed again, not set to nothing.
        if (saved_runtime_)
            ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    // The private folder of the copies.
    std::filesystem::path private_dir() const { return runtime_.path() / "orvane-preview"; }

    std::string write_local(const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto file = files_.path() / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // file is complete on disk before its path is handed out.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file.string();
    }

    ov::FsExpected<std::shared_ptr<const ov::Mount>> open(const ov::Mount& parent,
                                                          const std::string& file) {
        // The protocol is chosen by the file's name alone; neither the parent mount nor the
        // contents are asked. That is why a folder called d.ctar gets as far as the open in the
        // last test.
        auto proto = registry_.resolve_proto_for_container(file);
        EXPECT_TRUE(proto);
        return registry_.open_container(parent, path(file), *proto);
    }

    std::shared_ptr<const vfs_types::Descriptor> node(const ov::Mount& mount,
                                                      const std::string& name) {
        // Opens name below the mount's root for reading. After a failure the result is null, so
        // callers assert on it before use.
        vfs_types::DescriptorFlags read;
        read.read = true;
        auto opened = ov::open_at_blocking(*mount.root(), name, {}, read, std::nullopt);
        EXPECT_TRUE(opened) << opened.error().to_string();
        return opened ? *opened : nullptr;
    }

    // Members are destroyed in reverse order: the registry and the factories go before the
    // temporary folders, which therefore outlast what may still work with files in them.
    TempDir runtime_, files_;
    std::optional<std::string> saved_runtime_;
    std::shared_ptr<MountSessionRegistry> sessions_;
    std::shared_ptr<WasmPluginFactory> container_, memfs_;
    ov::MountRegistry registry_;
};

TEST_F(ContainerGuest, AnArchiveOnTheLocalDiskListsAndReadsBackIntact) {
    // Later counts are compared with this one and not with zero, so files held elsewhere in the
    // process do not disturb the test.
    const size_t before = live_container_files();
    const std::string file = write_local("a.ctar", archive(sample()));
    auto mount = open(*registry_.local_mount(), file);
    ASSERT_TRUE(mount) << mount.error().to_string();
    EXPECT_EQ((*mount)->plugin_id(), std::optional<std::string>("org.example.container"));
    // The open is over: the lent handle and the guest's first duplicate went, and its
    // second duplicate alone holds the file.
    EXPECT_EQ(live_container_files(), before + 1);

    // The comparison includes the order, which is the order of the entries in the archive's index.
    EXPECT_EQ(names(**mount), (std::vector<std::string>{"readme.txt", "big.bin", "empty"}));
    for (const Member& m : sample()) {
        EXPECT_EQ(read_all(**mount, "/" + m.name), m.bytes) << m.name;
        auto st = (*mount)->stat(path("/" + m.name));
        ASSERT_TRUE(st);
        EXPECT_EQ(st->size, m.bytes.size());
    }
    // The local copy was never needed.
    EXPECT_FALSE(std::filesystem::exists(private_dir()));

    // The guest lets its duplicate go with the mount's last descriptor.
    mount = std::unexpected(ov::FsError::NotFound);
    // Overwriting mount with an error destroyed the shared pointer it held. The error itself
    // carries no meaning here.
    EXPECT_EQ(live_container_files(), before);
}

TEST_F(ContainerGuest, ReadStreamsAtTwoOffsetsAreIndependentAndOnePastTheEndEndsAtOnce) {
    const std::string file = write_local("a.ctar", archive(sample()));
    auto mount = open(*registry_.local_mount(), file);
    ASSERT_TRUE(mount) << mount.error().to_string();
    auto big = node(**mount, "big.bin");
    ASSERT_TRUE(big);
    const std::vector<uint8_t>& bytes = sample()[1].bytes;

    std::vector<vfs_types::ByteStreamPair> pairs;
    // big.bin has 150000 bytes, so the four streams should give 149000, 60000, 0 and 0 bytes. The
    // third starts exactly at the end, the fourth 100 bytes past it; both have to end without an
    // error.
    for (uint64_t offset : {uint64_t(1000), uint64_t(90000), uint64_t(150000), uint64_t(150100)})
        pairs.push_back(big->read_stream(offset));
    auto drained = drain_interleaved(std::move(pairs));
    EXPECT_EQ(drained[0].bytes, slice(bytes, 1000));
    EXPECT_EQ(drained[1].bytes, slice(bytes, 90000));
    for (const Drained& d : drained)
        EXPECT_TRUE(d.end) << d.end.error().to_string();
    EXPECT_TRUE(drained[2].bytes.empty());
    EXPECT_TRUE(drained[3].bytes.empty());
}

TEST_F(ContainerGuest, AMemberReachingPastTheArchiveReadsShortAndEndsAtOnce) {
    // The index claims ten bytes of which the archive holds three.
    const std::string file =
        write_local("cut.ctar", archive({{"whole", {1, 2}}, {"cut", {7, 8, 9}, 7}}));
    // The index takes 8 + 2 * 48 = 104 bytes, "whole" lies at 104 and "cut" at 106, and the
    // archive ends at 109. The entry of "cut" claims 10 bytes, up to 116, and its offset 5 would
    // be byte 111.
    auto mount = open(*registry_.local_mount(), file);
    ASSERT_TRUE(mount) << mount.error().to_string();
    auto cut = node(**mount, "cut");
    ASSERT_TRUE(cut);
    // From 5 the member's bytes lie past the archive's end: its stream ends with nothing.
    auto drained = drain_interleaved([&] {
        std::vector<vfs_types::ByteStreamPair> pairs;
        pairs.push_back(cut->read_stream(0));
        pairs.push_back(cut->read_stream(5));
        return pairs;
    }());
    // The bytes that do exist are delivered first; the Io error follows as the stream's end
    // instead of replacing them.
    EXPECT_EQ(drained[0].bytes, (std::vector<uint8_t>{7, 8, 9}));
    EXPECT_TRUE(drained[1].bytes.empty());
    for (const Drained& d : drained) {
        ASSERT_FALSE(d.end);
        EXPECT_EQ(d.end.error(), ErrorCode::Io);
    }
    // The failed reads leave the mount usable, and an intact member beside the cut one still reads
    // in full.
    EXPECT_EQ(read_all(**mount, "/whole"), (std::vector<uint8_t>{1, 2}));
}

// A container file whose answers the test chooses.
class ScriptedFile final : public ov::ContainerFile {
  public:
    vfs_types::FsResult<vfs_types::DescriptorType> type = vfs_types::DescriptorType::RegularFile;
    vfs_types::FsResult<uint64_t> size = 0;
    std::vector<uint8_t> bytes;
    vfs_types::FsResult<void> read_end;

    vfs_types::FsResult<vfs_types::DescriptorType> get_type() const override { return type; }
    vfs_types::FsResult<uint64_t> stat_size() const override { return size; }
    vfs_types::ByteStreamPair read_stream(uint64_t offset) const override {
        std::vector<ByteChunk> chunks;
        // At or past the end no chunk is made: subspan must not start beyond the data, and the
        // stream then ends without an empty chunk. Otherwise everything from offset on comes as
        // one chunk. The completion is ready from the start with read_end, however much was read.
        if (offset < bytes.size())
            chunks.push_back(ByteChunk::copy_of(std::span(bytes).subspan(size_t(offset))));
        return {vfs_types::vector_stream(std::move(chunks)), vfs_types::ready_future(read_end)};
    }
};

TEST_F(ContainerGuest, TheLentFilesAnswersReachTheGuestConverted) {
    struct Case {
        const char* what;
        std::function<void(ScriptedFile&)> edit;
        std::optional<ErrorCode> failure;  // none: the open succeeds
    };
    const std::vector<Case> cases = {
        {"a regular file", {}, std::nullopt},
        {"a link counts as a regular file",
         [](ScriptedFile& f) { f.type = vfs_types::DescriptorType::SymbolicLink; }, std::nullopt},
        {"a directory", [](ScriptedFile& f) { f.type = vfs_types::DescriptorType::Directory; },
         ErrorCode::IsDirectory},
        {"a failed get-type", [](ScriptedFile& f) { f.type = std::unexpected(ErrorCode::Access); },
         ErrorCode::Access},
        {"an unsupported size",
         [](ScriptedFile& f) { f.size = std::unexpected(ErrorCode::NotSupported); },
         ErrorCode::NotSupported},
        {"a size failing with a text",
         [](ScriptedFile& f) { f.size = std::unexpected(ErrorCode::other("no size here")); },
         ErrorCode::other("no size here")},
        {"a read ending with an error",
         [](ScriptedFile& f) {
             // The size was set from the whole archive before this edit, so the file still claims
             // 150161 bytes. Its stream gives the first four, "CTAR", and then ends with the
             // error.
             f.bytes.resize(4);
             f.read_end = std::unexpected(ErrorCode::other("disk gone"));
         },
         ErrorCode::other("disk gone")},
        {"bytes that are no archive", [](ScriptedFile& f) { f.bytes.assign(100, 'x'); },
         ErrorCode::Invalid},
    };
    auto proto = container_->get_proto("container");
    ASSERT_TRUE(proto);
    const size_t before = live_container_files();
    int n = 0;
    for (const Case& c : cases) {
        auto file = std::make_shared<ScriptedFile>();
        file->bytes = archive(sample());
        // Defaults come first and the case's edit after them, so an edit changes just the answer
        // it is about. The first case has no edit, and an empty std::function must not be called.
        file->size = file->bytes.size();
        if (c.edit) c.edit(*file);
        // Every case opens under an id and an address of its own, ctar-1 to ctar-8, so none can
        // meet a mount left by another.
        const std::string id = "ctar-" + std::to_string(++n);
        auto stream = proto->open(ov::OpenSource{ov::OpenSource::Descriptor{file}},
                                  {id, "ctar://file-0/" + id});
        auto opened = vfs_types::drive_open(*stream, {}, {});
        if (c.failure) {
            ASSERT_FALSE(opened) << c.what;
            EXPECT_EQ(opened.error(), *c.failure) << c.what;
            EXPECT_EQ(live_container_files(), before) << c.what;
        } else {
            ASSERT_TRUE(opened) << c.what << ": " << opened.error().to_string();
            // opened goes out of scope at the end of the round and takes the mount with it, so the
            // next case starts from the same count again.
            EXPECT_EQ(live_container_files(), before + 1) << c.what;
        }
    }
    EXPECT_EQ(live_container_files(), before);
}

std::vector<std::string> entries_of(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    // The iterator leaves out the entries "." and "..", so an empty result means an empty folder.
    // It throws if dir does not exist.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    return out;
}

// Open files of this process that lie in dir: unnamed ones read "<dir>/#<inode> (deleted)".
int open_files_in(const std::filesystem::path& dir) {
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor may be gone by the time its link is read; the error code turns that into a
        // skipped entry instead of an exception. The iterator's own descriptor points into /proc
        // and is not counted.
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(e.path(), ec);
        // Paths are compared as text, so dir has to be spelled as the kernel reports it, without
        // links in it or a slash at the end.
        if (!ec && target.parent_path() == dir) ++count;
    }
    return count;
}

TEST_F(ContainerGuest, AnArchiveOnAPluginMountOpensThroughAnUnnamedPrivateCopy) {
    auto memfs = registry_.connect("memfs://one");
    ASSERT_TRUE(memfs) << memfs.error().to_string();
    {
        // The block ends the writer's life before the archive is opened, and finish() is checked
        // so that a failed write is not mistaken for a failed open.
        auto writer = (*memfs)->open_write(path("/docs/a.ctar"), {});
        ASSERT_TRUE(writer) << writer.error().to_string();
        ASSERT_TRUE(writer->write_all(archive(sample())));
        ASSERT_TRUE(writer->finish());
    }

    auto mount = open(**memfs, "/docs/a.ctar");
    ASSERT_TRUE(mount) << mount.error().to_string();
    struct stat st {};
    ASSERT_EQ(::stat(private_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The copy has no name there, so a crash leaves nothing behind.
    EXPECT_EQ(entries_of(private_dir()), std::vector<std::string>{});
    EXPECT_EQ(open_files_in(private_dir()), 1);

    // The members are read from the copy: the memfs instance is not entered again.
    sessions_->find("memfs://one")->runtime->plugin()->mark_poisoned();
    EXPECT_EQ(names(**mount), (std::vector<std::string>{"readme.txt", "big.bin", "empty"}));
    for (const Member& m : sample())
        EXPECT_EQ(read_all(**mount, "/" + m.name), m.bytes) << m.name;

    mount = std::unexpected(ov::FsError::NotFound);
    // An unnamed file is freed by the system once its last descriptor closes, so closing is all
    // the tidying the copy needs.
    EXPECT_EQ(open_files_in(private_dir()), 0);
    EXPECT_EQ(entries_of(private_dir()), std::vector<std::string>{});
}

TEST_F(ContainerGuest, AnArchiveInsideAnArchiveOpensThroughACopyOnTheSameInstance) {
    // The inner archive is 8 + 48 + 4 = 60 bytes long and is stored whole as a member of the outer
    // one, from byte 104 on.
    const std::vector<Member> inner = {{"deep.txt", {'d', 'e', 'e', 'p'}}};
    const std::string file =
        write_local("outer.ctar", archive({{"inner.ctar", archive(inner)}, {"x", {1}}}));
    auto outer = open(*registry_.local_mount(), file);
    ASSERT_TRUE(outer) << outer.error().to_string();
    // The inner archive's bytes come from the very instance that then reads them.
    auto nested = open(**outer, "/inner.ctar");
    ASSERT_TRUE(nested) << nested.error().to_string();
    EXPECT_EQ(names(**nested), std::vector<std::string>{"deep.txt"});
    EXPECT_EQ(read_all(**nested, "/deep.txt"), inner[0].bytes);
}

TEST_F(ContainerGuest, OnAPluginMountADirectoryStaysOneAndAFailedCopyFailsTheOpen) {
    auto memfs = registry_.connect("memfs://one");
    ASSERT_TRUE(memfs) << memfs.error().to_string();
    // The folder carries the archive suffix on purpose: its name passes the choice of protocol,
    // and the refusal has to come from its type.
    ASSERT_TRUE((*memfs)->create_dir(path("/d.ctar"), false, std::nullopt));
    auto dir = open(**memfs, "/d.ctar");
    ASSERT_FALSE(dir);
    EXPECT_EQ(ov::to_error_code(dir.error()), ErrorCode::IsDirectory);

    // Something that is no folder stands where the copies go.
    {
        auto writer = (*memfs)->open_write(path("/a.ctar"), {});
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write_all(archive(sample())));
        ASSERT_TRUE(writer->finish());
    }
    // This works only while no folder of that name exists yet, so the refused open of the
    // directory above must not have created one. The temporary stream closes the file at once.
    std::ofstream(private_dir()) << "in the way";
    auto blocked = open(**memfs, "/a.ctar");
    ASSERT_FALSE(blocked);
    // What follows the prefix is the reason for the failed copy, which the test leaves open.
    EXPECT_NE(blocked.error().to_string().find("cannot copy the container: "), std::string::npos)
        << blocked.error().to_string();
}

}  // namespace
}  // namespace orvane::plugin_host::vfs
