#pragma once

// What the display needs of OpenGL when SDL's renderer is an OpenGL one: the
// version, and the few functions for trilinear filtering.

#include <SDL_opengl.h>

struct vl_opengl {
    const char* version;
    bool is_opengles;
    int version_major;
    int version_minor;

    const GLubyte* (*GetString)(GLenum name);
    void (*TexParameterf)(GLenum target, GLenum pname, GLfloat param);
    void (*TexParameteri)(GLenum target, GLenum pname, GLint param);
    void (*GenerateMipmap)(GLenum target);
};

// Needs a current OpenGL context.
void vl_opengl_init(struct vl_opengl* gl);

// Desktop OpenGL is compared with (major, minor), OpenGL ES with (es_major,
// es_minor).
bool vl_opengl_version_at_least(struct vl_opengl* gl, int minver_major, int minver_minor,
                                int minver_es_major, int minver_es_minor);

// Parses a GL_VERSION text ("4.5 (Core Profile) Mesa ...", "OpenGL ES 3.2 ...").
void vl_opengl_parse_version(struct vl_opengl* gl, const char* version);
