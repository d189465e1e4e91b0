/*
 * Looks up four GL entry points through SDL and parses the GL_VERSION text into a major and minor
 * number plus an ES flag. vl_opengl_version_at_least then compares these against desktop or ES
 * minimums. Needs a current context at init.
 */
#include "opengl.h"

#include <stdio.h>
#include <string.h>

#include <SDL.h>

void vl_opengl_parse_version(struct vl_opengl* gl, const char* version) {
    gl->version = version;

    static const char kEsPrefix[] = "OpenGL ES ";
    // Compares only the prefix, whose length is 10 characters without the terminator.
    gl->is_opengles = version && !strncmp(version, kEsPrefix, sizeof(kEsPrefix) - 1);
    if (gl->is_opengles) {
        version += sizeof(kEsPrefix) - 1;
    }

    // "OpenGL ES 3.2 ..." reads 3 and 2 after the prefix is skipped, and "4.5 (Core Profile)"
    // reads 4 and 5. A null text gives r = 0.
    int r = version ? sscanf(version, "%d.%d", &gl->version_major, &gl->version_minor) : 0;
    if (r != 2) {
        // Unknown version: never "at least" anything.
        gl->version_major = 0;
        gl->version_minor = 0;
    }
}

void vl_opengl_init(struct vl_opengl* gl) {
    gl->GetString = reinterpret_cast<decltype(gl->GetString)>(SDL_GL_GetProcAddress("glGetString"));
    gl->TexParameterf = reinterpret_cast<decltype(gl->TexParameterf)>(SDL_GL_GetProcAddress("glTexParameterf"));
    gl->TexParameteri = reinterpret_cast<decltype(gl->TexParameteri)>(SDL_GL_GetProcAddress("glTexParameteri"));
    gl->GenerateMipmap =
        reinterpret_cast<decltype(gl->GenerateMipmap)>(SDL_GL_GetProcAddress("glGenerateMipmap"));

    // A failed lookup leaves GetString null, so the version parses as 0.0.
    const char* version = gl->GetString ? reinterpret_cast<const char*>(gl->GetString(GL_VERSION)) : nullptr;
    vl_opengl_parse_version(gl, version);
}

bool vl_opengl_version_at_least(struct vl_opengl* gl, int minver_major, int minver_minor,
                                int minver_es_major, int minver_es_minor) {
    if (gl->is_opengles) {
        minver_major = minver_es_major;
        minver_minor = minver_es_minor;
    }
    // Version 3.1 against 3.0 passes on the minor (1 >= 0). Against 3.2 it fails. 4.0 against 3.2
    // passes on the major.
    return gl->version_major > minver_major ||
           (gl->version_major == minver_major && gl->version_minor >= minver_minor);
}
