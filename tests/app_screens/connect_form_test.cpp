#include "ConnectForm.h"

#include <gtest/gtest.h>

namespace {

ConnectFormValues form(std::vector<std::string> texts, std::vector<bool> switches) {
    ConnectFormValues values{"10.0.0.5", "5555", {}, {}};
    const char* text_keys[] = {"max-size", "video-bit-rate", "video-encoder", "max-fps"};
    const char* switch_keys[] = {"turn-screen-off", "stay-awake", "force-adb-forward", "power-off-on-close",
                                 "show-nav-buttons", "enable-audio", "power-saving"};
    for (size_t i = 0; i < 4; ++i) values.textOptions.emplace_back(text_keys[i], i < texts.size() ? texts[i] : "");
    for (size_t i = 0; i < 7; ++i) values.switches.emplace_back(switch_keys[i], i < switches.size() && switches[i]);
    return values;
}

}  // namespace

TEST(ConnectFormTest, VNCLookingFormsAsk) {
    EXPECT_TRUE(asksToSwitchToVNCMode("vnc", ""));
    EXPECT_TRUE(asksToSwitchToVNCMode("vnc", "5555"));
    EXPECT_TRUE(asksToSwitchToVNCMode("", "5900"));
    EXPECT_TRUE(asksToSwitchToVNCMode("10.0.0.5", "5900"));
    EXPECT_FALSE(asksToSwitchToVNCMode("VNC", "5555"));
    EXPECT_FALSE(asksToSwitchToVNCMode("10.0.0.5", "59000"));
}

TEST(ConnectFormTest, FormToOptionList) {
    const ClientOptionList defaults = VistleClient::defaultVistleOptions();
    EXPECT_EQ(defaults, connectOptionList(form({}, {})));

    // Max size 1024, stay awake, enable audio and power saving on.
    ClientOptionList list = connectOptionList(form({"1024"}, {false, true, false, false, false, true, true}));
    EXPECT_EQ(list.end(), std::find(list.begin(), list.end(), "--no-audio"));
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ("--max-size=1024", list[list.size() - 2]);
    EXPECT_EQ("--stay-awake", list.back());
    for (const std::string& entry : list) {
        EXPECT_EQ(std::string::npos, entry.find("show-nav-buttons")) << entry;
        EXPECT_EQ(std::string::npos, entry.find("power-saving")) << entry;
    }

    // A text option replaces its default; texts come before switches.
    list = connectOptionList(form({"", "8M", "", "30"}, {true}));
    EXPECT_EQ(list.end(), std::find(list.begin(), list.end(), "--video-bit-rate=4M"));
    EXPECT_EQ(list.end(), std::find(list.begin(), list.end(), "--max-fps=60"));
    ClientOptionList tail(list.end() - 3, list.end());
    EXPECT_EQ((ClientOptionList{"--video-bit-rate=8M", "--max-fps=30", "--turn-screen-off"}), tail);
}

TEST(ConnectFormTest, FormToCopiedURL) {
    EXPECT_EQ("vistle2://10.0.0.5:5555?max-size=1024&stay-awake=true",
              urlSchemeString(urlSchemeFormOf(form({"1024"}, {false, true}))));
    EXPECT_EQ("vistle2://10.0.0.5:5555", urlSchemeString(urlSchemeFormOf(form({}, {}))));
    EXPECT_EQ("vistle2://10.0.0.5:5555?video-encoder=OMX.enc&show-nav-buttons=true&power-saving=true",
              urlSchemeString(urlSchemeFormOf(form({"", "", "OMX.enc"}, {false, false, false, false, true, false, true}))));
}
