// Compiling and linking the YUV program of the OpenGL renderer; the GL
// context must be current on the calling thread.
#pragma once

#include <GL/glew.h>

namespace videosink::ShaderProgram {

// The shader, or 0 after logging its info log.
GLuint CreateShader(GLenum type, const char* source);
// The linked program (both shaders deleted), or 0 after logging its info log.
GLuint CreateProgram(GLuint vertexShader, GLuint fragmentShader);

}  // namespace videosink::ShaderProgram
