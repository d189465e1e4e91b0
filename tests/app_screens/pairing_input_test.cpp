/*
 * Checks the two helpers behind the pairing form's input. pairingInputError reports the first
 * empty field in the order address, port, code, and accepts an address that carries its own port
 * in place of the port field. pairingTarget joins the address and port with a colon unless the
 * address already holds a port.
 */
#include "PairingInput.h"

#include <gtest/gtest.h>

TEST(PairingInputTest, FirstFailingFieldWins) {
    struct Case {
        const char* address;
        const char* port;
        const char* code;
        std::optional<std::string> error;
    } const cases[] = {
            {"", "", "", "Pairing Address is Empty!"},
            {"", "37000", "123456", "Pairing Address is Empty!"},
            {"10.0.0.5", "", "", "Pairing Port is Empty"},
            {"10.0.0.5", "", "123456", "Pairing Port is Empty"},
            {"10.0.0.5", "37000", "", "Pairing Code is Empty!"},
            {"10.0.0.5:37000", "", "", "Pairing Code is Empty!"},
            {"10.0.0.5:37000", "", "123456", std::nullopt},
            {"10.0.0.5", "37000", "123456", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error, pairingInputError(c.address, c.port, c.code))
                << c.address << " / " << c.port << " / " << c.code;
    }
}

TEST(PairingInputTest, TargetIsTheAddressWhenItCarriesItsPort) {
    // Here the port field's "1" is ignored because the address has its own port.
    EXPECT_EQ("10.0.0.5:37000", pairingTarget("10.0.0.5:37000", "1"));
    EXPECT_EQ("10.0.0.5:37000", pairingTarget("10.0.0.5", "37000"));
}
