/*
 * Pins the wire bytes and parse rules of the adb protocol buffer messages, including the
 * PairingPacket type numbers that appear in pairing frame headers.
 */
#include <string>

#include <gtest/gtest.h>

#include "adb/proto/adb_known_hosts.pb.h"
#include "adb/proto/app_processes.pb.h"
#include "adb/proto/pairing.pb.h"

namespace {

TEST(AdbProto, KnownHostsBytes) {
    adb::proto::AdbKnownHosts hosts;
    EXPECT_EQ(hosts.SerializeAsString(), "");
    hosts.add_host_infos()->set_guid("abc");
    // 0x0a opens field 1 as a length-delimited entry of 5 bytes, which holds the guid as field 1
    // with length 3. The explicit length 7 keeps the literal exact.
    EXPECT_EQ(hosts.SerializeAsString(), std::string("\x0a\x05\x0a\x03" "abc", 7));

    adb::proto::AdbKnownHosts parsed;
    ASSERT_TRUE(parsed.ParseFromString(std::string()));
    EXPECT_EQ(parsed.host_infos_size(), 0);
    ASSERT_TRUE(parsed.ParseFromString(std::string("\x0a\x05\x0a\x03" "abc", 7)));
    ASSERT_EQ(parsed.host_infos_size(), 1);
    EXPECT_EQ(parsed.host_infos(0).guid(), "abc");
}

TEST(AdbProto, GuidThatIsNotUtf8FailsTheParse) {
    // 0xc3 starts a two-byte UTF-8 sequence but 0x28 is not a continuation byte, so parsing
    // rejects the guid string.
    std::string bytes("\x0a\x04\x0a\x02\xc3\x28", 6);
    adb::proto::AdbKnownHosts parsed;
    EXPECT_FALSE(parsed.ParseFromString(bytes));
}

TEST(AdbProto, ProcessEntries) {
    adb::proto::ProcessEntry empty;
    EXPECT_EQ(empty.SerializeAsString(), "");

    adb::proto::AppProcesses processes;
    auto* entry = processes.add_process();
    entry->set_pid(300);
    entry->set_debuggable(true);
    entry->set_architecture("arm64");
    // pid 300 is the varint AC 02; fields in number order, defaults skipped.
    std::string expected("\x0a\x0c\x08\xac\x02\x10\x01\x22\x05" "arm64", 14);
    EXPECT_EQ(processes.SerializeAsString(), expected);

    adb::proto::AppProcesses parsed;
    ASSERT_TRUE(parsed.ParseFromString(expected));
    ASSERT_EQ(parsed.process_size(), 1);
    EXPECT_EQ(parsed.process(0).pid(), 300);
    // An unset field reads back as its default.
    EXPECT_FALSE(parsed.process(0).profileable());
}

TEST(AdbProto, PairingPacketTypes) {
    EXPECT_EQ(adb::proto::PairingPacket::SPAKE2_MSG, 0);
    EXPECT_EQ(adb::proto::PairingPacket::PEER_INFO, 1);
    EXPECT_TRUE(adb::proto::PairingPacket::Type_IsValid(0));
    EXPECT_TRUE(adb::proto::PairingPacket::Type_IsValid(1));
    EXPECT_FALSE(adb::proto::PairingPacket::Type_IsValid(2));
    EXPECT_FALSE(adb::proto::PairingPacket::Type_IsValid(-1));
}

}  // namespace
