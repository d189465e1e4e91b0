// Reading the OpenGL version text, which decides trilinear filtering.
#include <gtest/gtest.h>

#include "opengl.h"

namespace {

TEST(OpenglVersionTest, Table) {
    struct Case {
        const char* text;
        bool es;
        int major, minor;
        // Desktop GL needs 3.0 and ES needs 2.0: "2.1 Mesa" is false while "OpenGL ES 2.0" is
        // true.
        bool at_least_3_0_or_es_2_0;
    } cases[] = {
        {"4.5 (Core Profile) Mesa 22.3.6", false, 4, 5, true},
        {"3.0 Mesa", false, 3, 0, true},
        {"2.1 Mesa 22.3.6", false, 2, 1, false},
        {"OpenGL ES 3.2 Mesa 22.3.6", true, 3, 2, true},
        {"OpenGL ES 2.0", true, 2, 0, true},
        {"OpenGL ES 1.1", true, 1, 1, false},
        {"garbage", false, 0, 0, false},
        {"4", false, 0, 0, false},
        {nullptr, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        // Zeroed for each case, so the unparsable texts and null must leave every field at zero
        // rather than keep the previous case's values.
        vl_opengl gl = {};
        vl_opengl_parse_version(&gl, c.text);
        const char* name = c.text ? c.text : "(null)";
        EXPECT_EQ(gl.is_opengles, c.es) << name;
        EXPECT_EQ(gl.version_major, c.major) << name;
        EXPECT_EQ(gl.version_minor, c.minor) << name;
        EXPECT_EQ(vl_opengl_version_at_least(&gl, 3, 0, 2, 0), c.at_least_3_0_or_es_2_0) << name;
    }
}

}  // namespace
