/*
 * Pins how socket specs such as tcp:PORT, tcp:HOST[:PORT] and the local kinds are parsed and
 * classified, mostly through value-parameterized tables. Each row fixes both the outcome and the
 * exact error text. The TCP and refusal tests seed their out-parameters with sentinels, so they
 * can check that a failure leaves them untouched. One refusal table drives both
 * connect_to_socket_spec and listen_on_socket_spec, and a row skips either side whose text is
 * nullptr.
 */
#include <string>

#include <gtest/gtest.h>

#include "adb/socket_spec.h"

namespace {

// A sentinel that no parse produces, so an untouched out-parameter can be told apart from one set
// to an empty string.
constexpr const char* kUntouched = "<untouched>";

// One row of the TCP table. host, port and serial are compared only when ok is true, and error
// only when it is false.
struct TcpParseCase {
    const char* spec;
    bool ok;
    const char* host;
    int port;
    const char* serial;  // kUntouched when the parse must leave it alone
    const char* error;
};

class TcpParseTest : public testing::TestWithParam<TcpParseCase> {};

TEST_P(TcpParseTest, SplitsOrRefuses) {
    const TcpParseCase& c = GetParam();
    std::string host = kUntouched;
    // A port no parse can yield, so a failed parse that still writes port is caught.
    int port = -12345;
    std::string serial = kUntouched;
    std::string error;
    ASSERT_EQ(c.ok, parse_tcp_socket_spec(c.spec, &host, &port, &serial, &error)) << error;
    if (c.ok) {
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.port, port);
        EXPECT_EQ(c.serial, serial);
    } else {
        // On failure host and port must keep their sentinels; serial is not compared on this path.
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(kUntouched, host);
        EXPECT_EQ(-12345, port);
    }
}

// A bare number is a port with an empty host, and serial is left alone. A host without a port gets
// 5555, and serial becomes host:port with IPv6 hosts in brackets. For example, tcp:0x13a5 reads as
// hex, so port 5029. tcp:::1 has no numeric port, so ::1 becomes the host and serial [::1]:5555.
// Port 0 passes alone but is refused after a host.
INSTANTIATE_TEST_SUITE_P(
        Forms, TcpParseTest,
        testing::Values(
                TcpParseCase{"tcp:5037", true, "", 5037, kUntouched, ""},
                TcpParseCase{"tcp:0", true, "", 0, kUntouched, ""},
                TcpParseCase{"tcp:65535", true, "", 65535, kUntouched, ""},
                // The number parser takes hexadecimal and leading blanks too.
                TcpParseCase{"tcp:0x13a5", true, "", 5029, kUntouched, ""},
                TcpParseCase{"tcp: 80", true, "", 80, kUntouched, ""},
                TcpParseCase{"tcp:65536", false, "", 0, "", "bad port number '65536'"},
                TcpParseCase{"tcp:-1", false, "", 0, "", "bad port number '-1'"},
                // Too large for an int: taken as a host name.
                TcpParseCase{"tcp:99999999999", true, "99999999999", 5555, "99999999999:5555", ""},
                TcpParseCase{"tcp:1.2.3.4", true, "1.2.3.4", 5555, "1.2.3.4:5555", ""},
                TcpParseCase{"tcp:1.2.3.4:7", true, "1.2.3.4", 7, "1.2.3.4:7", ""},
                TcpParseCase{"tcp:localhost:7", true, "localhost", 7, "localhost:7", ""},
                TcpParseCase{"tcp:localhost", true, "localhost", 5555, "localhost:5555", ""},
                TcpParseCase{"tcp:[::1]:7", true, "::1", 7, "[::1]:7", ""},
                TcpParseCase{"tcp:::1", true, "::1", 5555, "[::1]:5555", ""},
                TcpParseCase{"tcp:[::1]", false, "", 0, "", "bad IPv6 address '[::1]'"},
                TcpParseCase{"tcp:host:99999", false, "", 0, "",
                             "bad port number '99999' in 'host:99999'"},
                TcpParseCase{"tcp:host:0", false, "", 0, "", "bad port number '0' in 'host:0'"},
                TcpParseCase{"tcp:", false, "", 0, "", "no host in ''"},
                TcpParseCase{"local:/x", false, "", 0, "", "specification is not tcp: local:/x"},
                TcpParseCase{"TCP:5037", false, "", 0, "", "specification is not tcp: TCP:5037"}));

TEST(TcpParse, OutParametersMayBeNull) {
    std::string error;
    // Every out-pointer but error may be null. The port is still validated, so the bad port is
    // reported.
    EXPECT_TRUE(parse_tcp_socket_spec("tcp:1.2.3.4:7", nullptr, nullptr, nullptr, &error));
    EXPECT_TRUE(parse_tcp_socket_spec("tcp:5037", nullptr, nullptr, nullptr, &error));
    EXPECT_FALSE(parse_tcp_socket_spec("tcp:65536", nullptr, nullptr, nullptr, &error));
    EXPECT_EQ("bad port number '65536'", error);
}

TEST(TcpHostIsLocal, OnlyEmptyAndExactLocalhost) {
    // Only the exact strings "" and "localhost" count as local; other cases and numeric loopback
    // addresses do not.
    EXPECT_TRUE(tcp_host_is_local(""));
    EXPECT_TRUE(tcp_host_is_local("localhost"));
    EXPECT_FALSE(tcp_host_is_local("LOCALHOST"));
    EXPECT_FALSE(tcp_host_is_local("127.0.0.1"));
    EXPECT_FALSE(tcp_host_is_local("::1"));
}

// is_spec says whether the string is recognised as a spec at all; is_local says whether it is
// expected to name this machine.
struct ClassifyCase {
    const char* spec;
    bool is_spec;
    bool is_local;
};

class ClassifyTest : public testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, Kinds) {
    const ClassifyCase& c = GetParam();
    EXPECT_EQ(c.is_spec, is_socket_spec(c.spec));
    EXPECT_EQ(c.is_local, socket_spec_is_local(c.spec));
}

// A tcp spec is local only when its parsed host is local, so an unparsable one such as tcp:65536
// or tcp: is a spec but not local. Each local kind counts as local even when unavailable. A kind
// name must be followed by a colon, so local and localx:/a are not specs.
INSTANTIATE_TEST_SUITE_P(
        Specs, ClassifyTest,
        testing::Values(ClassifyCase{"tcp:5037", true, true},
                        ClassifyCase{"tcp:localhost:5037", true, true},
                        ClassifyCase{"tcp:LOCALHOST:5037", true, false},
                        ClassifyCase{"tcp:127.0.0.1:5037", true, false},
                        ClassifyCase{"tcp:65536", true, false},
                        ClassifyCase{"tcp:", true, false},
                        ClassifyCase{"local:/tmp/x", true, true},
                        ClassifyCase{"localfilesystem:/tmp/x", true, true},
                        // Unavailable kinds still count as local.
                        ClassifyCase{"localabstract:x", true, true},
                        ClassifyCase{"localreserved:x", true, true},
                        ClassifyCase{"vsock:1:2", true, false},
                        ClassifyCase{"acceptfd:3", true, false},
                        ClassifyCase{"local", false, false},
                        ClassifyCase{"localx:/a", false, false},
                        ClassifyCase{"foo:bar", false, false},
                        ClassifyCase{"", false, false}));

TEST(LocalSocketKinds, FourRows) {
    // The table maps each kind to a namespace number and an availability flag. local and
    // localfilesystem share namespace 2 and are the only available rows.
    ASSERT_EQ(4u, local_socket_kinds.size());
    EXPECT_EQ(2, local_socket_kinds.at("local").socket_namespace);
    EXPECT_TRUE(local_socket_kinds.at("local").available);
    EXPECT_EQ(1, local_socket_kinds.at("localreserved").socket_namespace);
    EXPECT_FALSE(local_socket_kinds.at("localreserved").available);
    EXPECT_EQ(0, local_socket_kinds.at("localabstract").socket_namespace);
    EXPECT_FALSE(local_socket_kinds.at("localabstract").available);
    EXPECT_EQ(2, local_socket_kinds.at("localfilesystem").socket_namespace);
    EXPECT_TRUE(local_socket_kinds.at("localfilesystem").available);
}

// One spec checked against connect and listen. A nullptr text leaves that side untested.
struct RefusalCase {
    const char* spec;
    const char* connect_error;  // nullptr: not a connect case
    const char* listen_error;   // nullptr: not a listen case
};

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, ExactTexts) {
    const RefusalCase& c = GetParam();
    if (c.connect_error != nullptr) {
        android::base::unique_fd fd;
        // A refused connect must not write port or open fd.
        int port = -7;
        std::string serial = kUntouched;
        std::string error;
        EXPECT_FALSE(connect_to_socket_spec(&fd, c.spec, &port, &serial, &error));
        EXPECT_EQ(c.connect_error, error);
        EXPECT_FALSE(fd.ok());
        EXPECT_EQ(-7, port);
    }
    if (c.listen_error != nullptr) {
        std::string error;
        // A refused listen must leave resolved at its sentinel.
        int resolved = -7;
        EXPECT_EQ(-1, listen_on_socket_spec(c.spec, &error, &resolved));
        EXPECT_EQ(c.listen_error, error);
        EXPECT_EQ(-7, resolved);
    }
}

INSTANTIATE_TEST_SUITE_P(
        Specs, RefusalTest,
        testing::Values(
                RefusalCase{"vsock:1:2", "vsock is only supported on Linux",
                            "vsock is only supported on linux"},
                RefusalCase{"acceptfd:3", "cannot connect to acceptfd", nullptr},
                RefusalCase{"localabstract:x", "socket type localabstract is unavailable on this platform",
                            "attempted to listen on unavailable socket type: localabstract:x"},
                RefusalCase{"localreserved:x", "socket type localreserved is unavailable on this platform",
                            "attempted to listen on unavailable socket type: localreserved:x"},
                RefusalCase{"foo:bar", "unknown socket specification: foo:bar",
                            "unknown socket specification:foo:bar"},
                RefusalCase{"", "unknown socket specification: ", "unknown socket specification:"},
                RefusalCase{"tcp:65536", "bad port number '65536'", "bad port number '65536'"},
                RefusalCase{"tcp:-1", "bad port number '-1'", "bad port number '-1'"},
                RefusalCase{"tcp:host:x", "bad port number 'x' in 'host:x'",
                            "bad port number 'x' in 'host:x'"},
                RefusalCase{"tcp:1.2.3.4:5555", nullptr,
                            "listening on specified hostname currently unsupported"},
                RefusalCase{"tcp:example.com", nullptr,
                            "listening on specified hostname currently unsupported"},
                RefusalCase{"tcp:127.0.0.1:5555", nullptr,
                            "listening on specified hostname currently unsupported"},
                RefusalCase{"acceptfd:abc", nullptr, "invalid fd"},
                RefusalCase{"acceptfd:", nullptr, "invalid fd"},
                RefusalCase{"acceptfd:2147483648", nullptr, "invalid fd"},
                RefusalCase{"acceptfd:99999999999", nullptr, "invalid fd"},
                RefusalCase{"acceptfd:+3", nullptr, "invalid fd"},
                RefusalCase{"acceptfd: 3", nullptr, "invalid fd"},
                RefusalCase{"acceptfd:0x3", nullptr, "invalid fd"},
                RefusalCase{"acceptfd:3 ", nullptr, "invalid fd"}));

}  // namespace
