/*
 * Compiles single shaders and links them into a program, logging the info log and returning 0 on
 * failure. CreateProgram takes over both shaders: they are deleted whether or not linking
 * succeeds, so callers must not use them afterwards.
 */
#include "videosink/ShaderProgram.h"

#include "videosink/SinkLog.h"

namespace videosink::ShaderProgram {

namespace {

const char kCategory[] = "VIDEO_SINK::shader_program";

}  // namespace

GLuint CreateShader(GLenum type, const char* source)
{
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE)
        return shader;
    // Zero-filled so that it is a valid string even if no log is written; longer logs are cut to
    // 511 characters.
    char info[512] = {};
    glGetShaderInfoLog(shader, sizeof(info), nullptr, info);
    VSK_ERROR(kCategory, "CreateShader", "Error when compiler {} shader: {}", type, info);
    glDeleteShader(shader);
    return 0;
}

GLuint CreateProgram(GLuint vertexShader, GLuint fragmentShader)
{
    GLuint program = glCreateProgram();
    // A 0, as a failed CreateShader returns, is skipped, and linking is still tried.
    if (vertexShader)
        glAttachShader(program, vertexShader);
    if (fragmentShader)
        glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) {
        // Still attached, the shaders are only marked here and freed with the program.
        glDeleteShader(vertexShader);
        glDeleteShader(fragmentShader);
        return program;
    }
    char info[512] = {};
    glGetProgramInfoLog(program, sizeof(info), nullptr, info);
    VSK_ERROR(kCategory, "CreateProgram", "Error when link compiler: {}", info);
    glDeleteProgram(program);
    if (vertexShader)
        glDeleteShader(vertexShader);
    if (fragmentShader)
        glDeleteShader(fragmentShader);
    return 0;
}

}  // namespace videosink::ShaderProgram
