// Hash-tree sizes, signature headers and the priority blocks of an APK.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "apk_fixture.h"
#include "client/incremental_utils.h"

using android::base::unique_fd;
using namespace incremental;

namespace {

// Writes the low four bytes of value, least significant first; le32(2) gives 02 00 00 00. The cast
// to uint64_t makes a negative value keep its two's-complement bytes, so le32(-1) is four 0xff
// bytes.
std::string le32(int64_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff);
    return out;
}

// Test files go into a TemporaryDir owned by the fixture, so each test gets its own folder.
class TempFiles : public testing::Test {
  protected:
    // The bytes in a file of the test's folder, opened for reading.
    unique_fd Open(const std::string& name, const std::string& data) {
        std::string path = Path(name);
        write_file(path, data);
        // Returns an invalid descriptor if the open fails; the tests then fail on the functions
        // that read from it.
        return unique_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }
    std::string Path(const std::string& name) { return std::string(dir_.path) + "/" + name; }

    TemporaryDir dir_;
};

TEST(TreeSizeTest, BlocksForFileSizes) {
    struct Case {
        int64_t size;
        BlockIdx blocks;
    };
    // Up to 4096 bytes is one data block, which needs no tree. 128 blocks fill one leaf; 129 need
    // two leaves and a parent. 16384 blocks make 128 leaves and one block above them. One byte
    // more, 16385 blocks, gives 129 leaves, 2 blocks above those and a root, which is 132.
    const Case cases[] = {
            {0, 0},
            {1, 0},
            {4096, 0},
            {4097, 1},
            {524288, 1},                    // 128 blocks: one leaf block
            {524289, 3},                    // 129 blocks: two leaves and their parent
            {128LL * 128 * 4096, 129},      // 128 leaves and one block above
            {128LL * 128 * 4096 + 1, 132},  // three levels: 129 + 2 + 1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tree_block_count(c.size), c.blocks) << c.size;
        // The byte size is always the block count times 4096.
        EXPECT_EQ(tree_byte_size(c.size), int64_t{c.blocks} * 4096) << c.size;
        // The fixture's own count must agree, since the install tests use it for their expected
        // tree sizes.
        EXPECT_EQ(static_cast<size_t>(c.blocks), fixture_tree_blocks(static_cast<uint64_t>(c.size)));
    }
}

using SignatureHeaderTest = TempFiles;

TEST_F(SignatureHeaderTest, ReadsAndSkipsTheHeader) {
    struct Case {
        std::string name;
        size_t hashing;
        size_t signing;
        bool accepted;
    };
    // The limit applies to the sum of the two parts: 4000 + 4092 = 8092 passes, while 8093 fails,
    // whether split across both parts or all in hashing.
    const Case cases[] = {
            {"hashing only", 4, 0, true},
            {"signing only", 0, 40, true},
            {"both", 100, 200, true},
            {"neither", 0, 0, true},
            {"exactly the budget", 4000, 4092, true},
            {"one byte over", 4000, 4093, false},
            {"hashing alone over", 8093, 0, false},
    };
    for (const Case& c : cases) {
        const std::string hashing = random_bytes(c.hashing, 1);
        const std::string signing = random_bytes(c.signing, 2);
        const int64_t tree = 4096;
        unique_fd fd = Open("sig", signature_file(5000, hashing, signing, tree));
        // Reads the signature part of the header and the tree size that follows it.
        auto [bytes, tree_size] = read_signature_header(fd);
        if (c.accepted) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), signature_bytes(hashing, signing))
                    << c.name;
            EXPECT_EQ(tree_size, tree) << c.name;
        } else {
            // A header over the limit yields no signature bytes and a tree size of 0.
            EXPECT_TRUE(bytes.empty()) << c.name;
            EXPECT_EQ(tree_size, 0) << c.name;
        }

        // A second descriptor is used, so the skip does not depend on where the first read left
        // the file offset.
        unique_fd again = Open("sig", signature_file(5000, hashing, signing, tree));
        auto [offset, skipped_tree_size] = skip_signature_header(again);
        // The offset is always 16 + hashing + signing, even for headers the read rejects; "both"
        // gives 16 + 100 + 200 = 316. The skip does not apply the limit.
        EXPECT_EQ(offset, static_cast<off64_t>(16 + c.hashing + c.signing)) << c.name;
        EXPECT_EQ(skipped_tree_size, tree) << c.name;
    }
}

TEST_F(SignatureHeaderTest, NegativeLengthsAndShortFilesFail) {
    struct Case {
        std::string name;
        std::string bytes;
        bool has_bytes;
        std::string signature;
        int32_t tree_size;
    };
    // Negative lengths and files that end early yield no bytes and tree size 0. The exception is a
    // file that ends just before the tree size.
    const Case cases[] = {
            {"negative hashing length", le32(2) + le32(-1) + le32(0) + le32(0), false, "", 0},
            {"negative signing length", le32(2) + le32(0) + le32(-5) + le32(0), false, "", 0},
            {"ends inside the version", std::string(2, '\1'), false, "", 0},
            {"ends inside a length", le32(2) + "\1\0", false, "", 0},
            // The tree size reads as -1 when the file ends before it.
            {"no tree size", le32(2) + le32(0) + le32(0), true, le32(2), -1},
            {"empty", "", false, "", 0},
    };
    for (const Case& c : cases) {
        unique_fd fd = Open("sig", c.bytes);
        auto [bytes, tree_size] = read_signature_header(fd);
        // Whether any bytes came back is checked apart from the content.
        EXPECT_EQ(!bytes.empty(), c.has_bytes) << c.name;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.signature) << c.name;
        EXPECT_EQ(tree_size, c.tree_size) << c.name;
    }
}

using ZipStructureTest = TempFiles;

TEST_F(ZipStructureTest, FindsTheCentralDirectoryBehindALongComment) {
    const std::string zip = build_zip({{"a.txt", "hello", false}, {"b.bin", random_bytes(9000, 3)}},
                                      std::string(40000, 'c'));
    unique_fd fd = Open("commented.zip", zip);
    EXPECT_EQ(central_directory_offset(fd, static_cast<int64_t>(zip.size())),
              static_cast<off64_t>(zip_central_directory_offset(zip)));

    // 65535 is the largest comment a 16-bit zip length field allows, so this is the farthest back
    // the end record can lie.
    const std::string longest = build_zip({{"a.txt", "x"}}, std::string(65535, 'c'));
    unique_fd longest_fd = Open("longest.zip", longest);
    EXPECT_EQ(central_directory_offset(longest_fd, static_cast<int64_t>(longest.size())),
              static_cast<off64_t>(zip_central_directory_offset(longest)));
}

TEST_F(ZipStructureTest, RandomBytesHaveNoCentralDirectory) {
    // Sizes 0 and 21 are shorter than the 22-byte end record; 22 is exactly that size; 100000 is
    // long random data. Every one of them must give -1 from both searches.
    for (size_t size : {size_t{0}, size_t{21}, size_t{22}, size_t{100000}}) {
        const std::string bytes = random_bytes(size, 11);
        unique_fd fd = Open("random.bin", bytes);
        EXPECT_EQ(central_directory_offset(fd, static_cast<int64_t>(size)), -1) << size;
        EXPECT_EQ(signing_block_offset(fd, static_cast<int64_t>(size)), -1) << size;
    }
}

TEST_F(ZipStructureTest, FindsTheSigningBlockOfAnApkOnly) {
    const std::string zip = build_zip({{"AndroidManifest.xml", std::string(100, 'm')}});
    unique_fd zip_fd = Open("plain.zip", zip);
    // A zip without a signing block gives -1 even though its central directory is found.
    EXPECT_EQ(signing_block_offset(zip_fd, static_cast<int64_t>(zip.size())), -1);

    const std::string apk = add_signing_block(zip, 8192);
    unique_fd apk_fd = Open("signed.apk", apk);
    // The signing block is placed in front of the central directory, so it starts where the plain
    // zip's central directory started.
    EXPECT_EQ(signing_block_offset(apk_fd, static_cast<int64_t>(apk.size())),
              static_cast<off64_t>(zip_central_directory_offset(zip)));
    // The block ends with its 16-byte magic, directly before the central directory.
    EXPECT_EQ(apk.substr(zip_central_directory_offset(apk) - 16, 16), "APK Sig Block 42");
}

TEST(ValueAtTest, ShortReadsGiveEveryBitSet) {
    TemporaryFile file;
    write_file(file.path, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    unique_fd fd(open(file.path, O_RDONLY | O_CLOEXEC));
    // Values are read little-endian, with the byte at the lowest offset as the least significant.
    EXPECT_EQ(value_at(fd, 0, 2), 0x0201u);
    EXPECT_EQ(value_at(fd, 0, 4), 0x04030201u);
    EXPECT_EQ(value_at(fd, 0, 8), 0x0807060504030201u);
    // A read that would pass the end of the file, or start before it, gives all bits set for the
    // asked width rather than a partial value.
    EXPECT_EQ(value_at(fd, 6, 4), 0xffffffffu);
    EXPECT_EQ(value_at(fd, -1, 2), 0xffffu);
    EXPECT_EQ(value_at(fd, 4, 8), ~uint64_t{0});
}

// Where each entry's data lies, read from its local header.
struct EntrySpan {
    size_t offset;
    size_t size;
};

EntrySpan entry_span(const std::string& zip, const std::string& name) {
    // Scans for each local header signature in turn. A name match ends the search; otherwise the
    // scan goes on just past that signature.
    size_t header = zip.find(std::string("PK\3\4"));
    while (header != std::string::npos) {
        auto u16 = [&](size_t at) {
            return static_cast<size_t>(static_cast<uint8_t>(zip[at]) |
                                       (static_cast<uint8_t>(zip[at + 1]) << 8));
        };
        // Combines two 16-bit little-endian reads into one 32-bit value.
        auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
        // In the local header, the name length is at offset 26 and the extra field length at 28.
        // The name starts at 30, and the data follows the name and the extra field.
        size_t name_length = u16(header + 26);
        size_t extra_length = u16(header + 28);
        if (zip.compare(header + 30, name_length, name) == 0) {
            // The size is the compressed size field at offset 18, which is the number of bytes the
            // entry takes in the file.
            return {header + 30 + name_length + extra_length, u32(header + 18)};
        }
        header = zip.find(std::string("PK\3\4"), header + 4);
    }
    // Records a failure but keeps going, with an empty span at offset 0.
    ADD_FAILURE() << "no entry " << name;
    return {0, 0};
}

using PriorityBlocksTest = TempFiles;

TEST_F(PriorityBlocksTest, SigningBlockToTheEndThenZeroThenEntriesWithoutRepeats) {
    const std::string apk = synthetic_apk(1 << 20, 5);
    unique_fd fd = Open("app.apk", apk);
    const int64_t size = static_cast<int64_t>(apk.size());
    const BlockIdx blocks = static_cast<BlockIdx>((apk.size() + 4095) / 4096);
    // The synthetic APK carries an 8192-byte signing block ending at the central directory, and
    // the assert below confirms that.
    const size_t signing = zip_central_directory_offset(apk) - 8192;
    ASSERT_EQ(signing_block_offset(fd, size), static_cast<off64_t>(signing));

    std::vector<BlockIdx> list = priority_blocks_for_file(Path("app.apk"), fd, size);

    // The zip tail: from the signing block to the last block, in order
    // (fewer than 18 of them here), then block 0.
    std::vector<BlockIdx> tail;
    // Every block from the one holding the signing block's start through size / 4096, in ascending
    // order.
    for (BlockIdx b = static_cast<BlockIdx>(signing / 4096); b <= size / 4096; ++b) tail.push_back(b);
    // With 17 or fewer tail blocks the order stays plainly ascending. The long-tail test below
    // covers the case where it does not.
    ASSERT_LE(tail.size(), 17u);
    tail.push_back(0);
    ASSERT_GE(list.size(), tail.size());
    EXPECT_EQ(std::vector<BlockIdx>(list.begin(), list.begin() + tail.size()), tail);

    // Then the entries the installer reads first, each index once.
    std::set<BlockIdx> expected_entries;
    for (const char* name : {"AndroidManifest.xml", "resources.arsc", "lib/x86_64/libnative.so"}) {
        EntrySpan span = entry_span(apk, name);
        // Every block an entry's data touches, from its first byte through the block at offset
        // plus size.
        for (size_t b = span.offset / 4096; b <= (span.offset + span.size) / 4096; ++b) {
            expected_entries.insert(static_cast<BlockIdx>(b));
        }
    }
    EntrySpan dex = entry_span(apk, "classes.dex");
    // For classes.dex, only its first two blocks are expected.
    expected_entries.insert(static_cast<BlockIdx>(dex.offset / 4096));
    expected_entries.insert(static_cast<BlockIdx>(dex.offset / 4096 + 1));
    // Blocks already given by the tail are not repeated among the entries.
    for (BlockIdx b : tail) expected_entries.erase(b);

    std::vector<BlockIdx> rest(list.begin() + tail.size(), list.end());
    EXPECT_EQ(std::set<BlockIdx>(rest.begin(), rest.end()), expected_entries);
    EXPECT_EQ(std::set<BlockIdx>(list.begin(), list.end()).size(), list.size()) << "repeats";
    // Each entry block lies inside the file's block count.
    for (BlockIdx b : rest) EXPECT_LT(b, blocks);
    // The large asset is no priority entry.
    EntrySpan asset = entry_span(apk, "assets/data.bin");
    // The block holding the middle of the large asset must not appear anywhere in the list.
    EXPECT_EQ(std::count(list.begin(), list.end(),
                         static_cast<BlockIdx>((asset.offset + asset.size / 2) / 4096)),
              0);
}

TEST_F(PriorityBlocksTest, LongTailStartsWithTheLastSeventeenBlocks) {
    // A 100-block signing block makes the tail much longer than 17 blocks.
    const std::string apk = add_signing_block(build_zip({{"classes.dex", random_bytes(5000, 1)}}),
                                              100 * 4096);
    unique_fd fd = Open("big-tail.apk", apk);
    const int64_t size = static_cast<int64_t>(apk.size());
    const off64_t signing = signing_block_offset(fd, size);
    ASSERT_GT(signing, 0);
    const BlockIdx first = static_cast<BlockIdx>(signing / 4096);
    const BlockIdx last = static_cast<BlockIdx>(size / 4096);

    std::vector<BlockIdx> expected;
    // The last 17 blocks come first, then the rest of the tail from its start, then block 0. With
    // first 2 and last 104, for example, that is 88 through 104, then 2 through 87, then 0.
    for (BlockIdx b = last - 16; b <= last; ++b) expected.push_back(b);
    for (BlockIdx b = first; b <= last - 17; ++b) expected.push_back(b);
    expected.push_back(0);
    EXPECT_EQ(zip_tail_priority_blocks(signing, size), expected);
    // classes.dex lies in blocks 0 and 1, both given by the tail already.
    EXPECT_EQ(priority_blocks_for_file(Path("big-tail.apk"), fd, size), expected);
}

TEST_F(PriorityBlocksTest, OnlyApksWithASigningBlockHavePriorityBlocks) {
    const std::string signed_apk = synthetic_apk(64 * 1024, 9);
    const std::string unsigned_apk = synthetic_apk(64 * 1024, 9, false);
    struct Case {
        std::string name;
        const std::string* data;
        bool has_blocks;
    };
    // The .apk suffix matches in any letter case; a .zip name and an APK without a signing block
    // both give an empty list.
    const Case cases[] = {
            {"signed.apk", &signed_apk, true},
            {"SIGNED.APK", &signed_apk, true},
            {"signed.zip", &signed_apk, false},
            {"unsigned.apk", &unsigned_apk, false},
    };
    for (const Case& c : cases) {
        unique_fd fd = Open(c.name, *c.data);
        std::vector<BlockIdx> list =
                priority_blocks_for_file(Path(c.name), fd, static_cast<int64_t>(c.data->size()));
        EXPECT_EQ(!list.empty(), c.has_blocks) << c.name;
    }
}

TEST(BlockRangeTest, RangesStayInsideTheFile) {
    struct Case {
        int64_t start;
        int64_t count;
        BlockIdx block_count;
        std::vector<BlockIdx> blocks;
    };
    // Ranges are clipped to blocks 0 to block_count - 1. Start -2 with count 4 covers -2 through
    // 1, and only 0 and 1 remain. A range starting past the end, or a count of 0, adds nothing.
    const Case cases[] = {
            {3, 1, 10, {3}},
            {3, 4, 10, {3, 4, 5, 6}},
            {8, 1000000000, 10, {8, 9}},  // a corrupt entry's length
            {12, 2, 10, {}},
            {-2, 4, 10, {0, 1}},
            {0, 0, 10, {}},
    };
    for (const Case& c : cases) {
        // Starting from a list holding 42 shows that the range is appended and nothing already
        // there is removed.
        std::vector<BlockIdx> blocks = {42};
        append_block_range(&blocks, c.start, c.count, c.block_count);
        std::vector<BlockIdx> expected = {42};
        expected.insert(expected.end(), c.blocks.begin(), c.blocks.end());
        EXPECT_EQ(blocks, expected) << c.start << "+" << c.count;
    }
}

TEST_F(PriorityBlocksTest, CorruptEntryLengthIsClampedToTheFile) {
    std::string apk = synthetic_apk(64 * 1024, 4);
    // resources.arsc is stored: give it a huge uncompressed length in both
    // its local header and its central directory record.
    EntrySpan span = entry_span(apk, "resources.arsc");
    // Searches backwards from the data start to the entry's own local header.
    size_t local = apk.rfind("PK\3\4", span.offset);
    const std::string huge = le32(0x7ffff000);
    // Offset 22 of the local header holds the uncompressed size.
    apk.replace(local + 22, 4, huge);
    // In a central directory record the name starts at offset 46, so stepping back 46 from the
    // name reaches the record's signature.
    size_t central = apk.find("resources.arsc", zip_central_directory_offset(apk)) - 46;
    ASSERT_EQ(apk.compare(central, 4, "PK\1\2"), 0);
    // Offset 24 of a central directory record holds the uncompressed size.
    apk.replace(central + 24, 4, huge);

    unique_fd fd = Open("corrupt.apk", apk);
    const BlockIdx blocks = static_cast<BlockIdx>((apk.size() + 4095) / 4096);
    std::vector<BlockIdx> list = InstallationPriorityBlocks(fd, static_cast<int64_t>(apk.size()));
    // Even with the huge length, the list stays within four times the block count, and every index
    // lies inside the file.
    EXPECT_LE(list.size(), static_cast<size_t>(4 * blocks));
    for (BlockIdx b : list) {
        EXPECT_GE(b, 0);
        EXPECT_LT(b, blocks);
    }
}

TEST(PriorityEntryTest, Names) {
    // Native libraries count only under lib/ with a name ending in .so. The manifest and
    // resources.arsc count only at the top level, and of the dex files only classes.dex.
    EXPECT_TRUE(is_priority_entry("lib/arm64-v8a/libx.so"));
    EXPECT_TRUE(is_priority_entry("resources.arsc"));
    EXPECT_TRUE(is_priority_entry("AndroidManifest.xml"));
    EXPECT_TRUE(is_priority_entry("classes.dex"));
    EXPECT_FALSE(is_priority_entry("classes2.dex"));
    EXPECT_FALSE(is_priority_entry("lib/x.so.txt"));
    EXPECT_FALSE(is_priority_entry("assets/lib/x.so"));
    EXPECT_FALSE(is_priority_entry("res/AndroidManifest.xml"));
}

TEST(RemoveDuplicatesTest, KeepsFirstOccurrences) {
    // Keeps the order of first appearance and drops later copies; an empty list stays empty.
    EXPECT_EQ(remove_duplicates({5, 1, 5, 2, 1, 7}), (std::vector<BlockIdx>{5, 1, 2, 7}));
    EXPECT_EQ(remove_duplicates({}), std::vector<BlockIdx>{});
}

}  // namespace
