// The OpenGL entry points the renderer uses, loaded by name into one table at device start-up;
// nothing calls OpenGL by linking. Tests may replace entries (a recorder around the driver's).
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
// Makes glcorearb.h declare the functions themselves and not just their pointer types; GLFunctions
// takes its member types from those declarations. The macro has to be set before the header is
// first read in a translation unit: if it was included earlier without it, the include guard skips
// it here and the members below do not compile. Declaring the functions adds no link dependency,
// as decltype does not evaluate its operand.
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>

#include <cstdint>
#include <string>

// X(name, optional, second name or null). Optional entries may stay null and are tested before
// use; every other entry must be found.
#define KESH_GL_FUNCTIONS(X)                                                                       \
    /* textures */                                                                                 \
    X(glActiveTexture, false, nullptr)                                                             \
    X(glGenTextures, false, nullptr)                                                               \
    X(glDeleteTextures, false, nullptr)                                                            \
    X(glBindTexture, false, nullptr)                                                               \
    X(glBindImageTexture, false, nullptr)                                                          \
    X(glTexImage2D, false, nullptr)                                                                \
    X(glTexImage3D, false, nullptr)                                                                \
    X(glCompressedTexImage2D, false, nullptr)                                                      \
    X(glCompressedTexImage3D, false, nullptr)                                                      \
    X(glTexStorage2D, true, nullptr)                                                               \
    X(glTexStorage3D, false, nullptr)                                                              \
    X(glTexParameteri, false, nullptr)                                                             \
    X(glTexParameteriv, false, nullptr)                                                            \
    X(glTexParameterf, false, nullptr)                                                             \
    X(glGetTexParameteriv, false, nullptr)                                                         \
    X(glGetTexLevelParameteriv, false, nullptr)                                                    \
    X(glTexSubImage2D, false, nullptr)                                                             \
    X(glTexSubImage3D, false, nullptr)                                                             \
    X(glCompressedTexSubImage2D, false, nullptr)                                                   \
    X(glCompressedTexSubImage3D, false, nullptr)                                                   \
    X(glCopyTexSubImage2D, false, nullptr)                                                         \
    X(glCopyTexSubImage3D, false, nullptr)                                                         \
    X(glGenerateMipmap, false, nullptr)                                                            \
    X(glPixelStorei, false, nullptr)                                                               \
    X(glGetTexImage, false, nullptr)                                                               \
    X(glGetCompressedTexImage, false, nullptr)                                                     \
    X(glTexImage2DMultisample, true, nullptr)                                                      \
    X(glCopyImageSubData, false, nullptr)                                                          \
    /* framebuffers and renderbuffers */                                                           \
    X(glGenFramebuffers, false, nullptr)                                                           \
    X(glDeleteFramebuffers, false, nullptr)                                                        \
    X(glBindFramebuffer, false, nullptr)                                                           \
    X(glFramebufferTexture2D, false, nullptr)                                                      \
    X(glFramebufferTexture3D, false, nullptr)                                                      \
    X(glFramebufferTextureLayer, false, nullptr)                                                   \
    X(glFramebufferRenderbuffer, false, nullptr)                                                   \
    X(glCheckFramebufferStatus, false, nullptr)                                                    \
    X(glBlitFramebuffer, false, "glBlitFramebufferEXT")                                            \
    X(glDrawBuffers, false, nullptr)                                                               \
    X(glDrawBuffer, false, nullptr)                                                                \
    X(glReadBuffer, false, nullptr)                                                                \
    X(glGetFramebufferAttachmentParameteriv, false, nullptr)                                       \
    X(glGenRenderbuffers, false, nullptr)                                                          \
    X(glDeleteRenderbuffers, false, nullptr)                                                       \
    X(glBindRenderbuffer, false, nullptr)                                                          \
    X(glRenderbufferStorage, false, nullptr)                                                       \
    X(glRenderbufferStorageMultisample, false, nullptr)                                            \
    X(glGetRenderbufferParameteriv, false, nullptr)                                                \
    /* clears */                                                                                   \
    X(glClear, false, nullptr)                                                                     \
    X(glClearColor, false, nullptr)                                                                \
    X(glClearDepth, false, nullptr)                                                                \
    X(glClearDepthf, true, nullptr)                                                                \
    X(glClearStencil, false, nullptr)                                                              \
    X(glClearBufferfv, false, nullptr)                                                             \
    X(glClearBufferuiv, false, nullptr)                                                            \
    X(glClearBufferfi, false, nullptr)                                                             \
    /* buffers */                                                                                  \
    X(glGenBuffers, false, nullptr)                                                                \
    X(glDeleteBuffers, false, nullptr)                                                             \
    X(glBindBuffer, false, nullptr)                                                                \
    X(glBufferData, false, nullptr)                                                                \
    X(glBufferStorage, true, nullptr)                                                              \
    X(glBufferSubData, false, nullptr)                                                             \
    X(glMapBuffer, false, nullptr)                                                                 \
    X(glMapBufferRange, false, nullptr)                                                            \
    X(glFlushMappedBufferRange, false, nullptr)                                                    \
    X(glUnmapBuffer, false, nullptr)                                                               \
    X(glGetBufferParameteriv, false, nullptr)                                                      \
    X(glBindBufferBase, false, nullptr)                                                            \
    X(glBindBufferRange, false, nullptr)                                                           \
    X(glTexBuffer, false, nullptr)                                                                 \
    /* vertex input and draws */                                                                   \
    X(glGenVertexArrays, false, nullptr)                                                           \
    X(glBindVertexArray, false, nullptr)                                                           \
    X(glDeleteVertexArrays, false, nullptr)                                                        \
    X(glVertexAttribPointer, false, nullptr)                                                       \
    X(glEnableVertexAttribArray, false, nullptr)                                                   \
    X(glDisableVertexAttribArray, false, nullptr)                                                  \
    X(glVertexAttribDivisor, false, "glVertexAttribDivisorARB")                                    \
    X(glVertexAttrib4f, false, nullptr)                                                            \
    X(glDrawArrays, false, nullptr)                                                                \
    X(glDrawElements, false, nullptr)                                                              \
    X(glDrawElementsBaseVertex, false, nullptr)                                                    \
    X(glDrawElementsInstancedBaseVertex, false, nullptr)                                           \
    X(glDispatchCompute, false, nullptr)                                                           \
    X(glMemoryBarrier, true, nullptr)                                                              \
    /* shaders and programs */                                                                     \
    X(glCreateShader, false, nullptr)                                                              \
    X(glShaderSource, false, nullptr)                                                              \
    X(glCompileShader, false, nullptr)                                                             \
    X(glAttachShader, false, nullptr)                                                              \
    X(glDetachShader, false, nullptr)                                                              \
    X(glCreateProgram, false, nullptr)                                                             \
    X(glLinkProgram, false, nullptr)                                                               \
    X(glUseProgram, false, nullptr)                                                                \
    X(glDeleteShader, false, nullptr)                                                              \
    X(glDeleteProgram, false, nullptr)                                                             \
    X(glGetShaderiv, false, nullptr)                                                               \
    X(glGetProgramiv, false, nullptr)                                                              \
    X(glGetShaderInfoLog, false, nullptr)                                                          \
    X(glGetProgramInfoLog, false, nullptr)                                                         \
    X(glReleaseShaderCompiler, false, nullptr)                                                     \
    X(glUniform1i, false, nullptr)                                                                 \
    X(glGetActiveUniform, false, nullptr)                                                          \
    X(glGetActiveUniformsiv, false, nullptr)                                                       \
    X(glGetActiveUniformBlockiv, false, nullptr)                                                   \
    X(glGetUniformLocation, false, nullptr)                                                        \
    X(glGetUniformBlockIndex, false, nullptr)                                                      \
    X(glUniformBlockBinding, false, nullptr)                                                       \
    X(glBindAttribLocation, false, nullptr)                                                        \
    X(glBindFragDataLocation, false, nullptr)                                                      \
    /* fixed state */                                                                              \
    X(glEnable, false, nullptr)                                                                    \
    X(glDisable, false, nullptr)                                                                   \
    X(glEnablei, false, nullptr)                                                                   \
    X(glDisablei, false, nullptr)                                                                  \
    X(glIsEnabled, false, nullptr)                                                                 \
    X(glViewport, false, nullptr)                                                                  \
    X(glDepthRange, false, nullptr)                                                                \
    X(glDepthRangef, true, nullptr)                                                                \
    X(glBlendFunc, false, nullptr)                                                                 \
    X(glBlendFuncSeparate, false, nullptr)                                                         \
    X(glBlendFunci, false, nullptr)                                                                \
    X(glBlendFuncSeparatei, false, nullptr)                                                        \
    X(glBlendEquation, false, nullptr)                                                             \
    X(glBlendEquationSeparate, false, nullptr)                                                     \
    X(glBlendEquationi, false, nullptr)                                                            \
    X(glBlendEquationSeparatei, false, nullptr)                                                    \
    X(glBlendColor, false, nullptr)                                                                \
    X(glColorMask, false, nullptr)                                                                 \
    X(glColorMaski, false, nullptr)                                                                \
    X(glCullFace, false, nullptr)                                                                  \
    X(glDepthFunc, false, nullptr)                                                                 \
    X(glDepthMask, false, nullptr)                                                                 \
    X(glPolygonOffset, false, nullptr)                                                             \
    X(glPolygonMode, false, nullptr)                                                               \
    X(glPointSize, false, nullptr)                                                                 \
    X(glScissor, false, nullptr)                                                                   \
    X(glStencilFuncSeparate, false, nullptr)                                                       \
    X(glStencilOpSeparate, false, nullptr)                                                         \
    X(glStencilMaskSeparate, false, nullptr)                                                       \
    /* queries and synchronisation */                                                              \
    X(glGenQueries, false, nullptr)                                                                \
    X(glDeleteQueries, false, nullptr)                                                             \
    X(glBeginQuery, false, nullptr)                                                                \
    X(glEndQuery, false, nullptr)                                                                  \
    X(glQueryCounter, false, nullptr)                                                              \
    X(glGetQueryObjectuiv, false, nullptr)                                                         \
    X(glGetQueryObjectui64v, false, nullptr)                                                       \
    X(glFenceSync, false, nullptr)                                                                 \
    X(glClientWaitSync, false, nullptr)                                                            \
    X(glDeleteSync, false, nullptr)                                                                \
    X(glFlush, false, nullptr)                                                                     \
    X(glGetError, false, nullptr)                                                                  \
    X(glGetString, false, nullptr)                                                                 \
    X(glGetStringi, false, nullptr)                                                                \
    X(glGetIntegerv, false, nullptr)                                                               \
    X(glGetFloatv, false, nullptr)                                                                 \
    X(glReadPixels, false, nullptr)                                                                \
    X(glDebugMessageControl, false, nullptr)                                                       \
    X(glDebugMessageCallback, false, nullptr)                                                      \
    X(glPushDebugGroup, true, nullptr)                                                             \
    X(glPopDebugGroup, true, nullptr)

namespace Vell {

// One pointer per entry point, named as the function; null until loaded (and for optional ones
// the driver lacks).
struct GLFunctions
{
// Each list line becomes one pointer member of the function's exact type, calling convention
// included: glFlush gives decltype(&::glFlush) glFlush = nullptr. The leading :: is needed because
// the member has the same name as the function and would otherwise hide it. The optional flag and
// the second name play no part in the type. A name that the installed header does not declare
// stops the build here.
#define KESH_GL_MEMBER(name, optional, second) decltype(&::name) name = nullptr;
    // The loader and the call recorder expand the same list, so a new line there gives an entry
    // its member, its lookup and its hook together. Each name may appear once, as a repeat would
    // declare the member twice. The struct holds nothing but pointers, so plain assignment saves
    // or restores the whole table, which the recorder relies on. A call through an entry that is
    // still null is undefined, so loading has to come before the first GL call.
    KESH_GL_FUNCTIONS(KESH_GL_MEMBER)
#undef KESH_GL_MEMBER
};

// The table the renderer calls through.
extern GLFunctions g_GL;

// Looks an entry point up by name (eglGetProcAddress, SDL_GL_GetProcAddress): null when none.
using GLProcLookup = void* (*)(const char* szName);

// Fills the table: each entry by its name, then by its second name. False when an entry that
// is not optional is missing; the first such name goes to the optional text, and the table is
// left filled as far as it was found.
bool LoadGLFunctions(GLFunctions& gl, GLProcLookup pfnLookup, std::string* pMissing = nullptr);

// Driver vendors the programs and the device treat apart.
enum EGLVendor : int32_t
{
    // Returned for a null text and for one that contains none of the known names; also the
    // starting value of g_nGLVendor, so it does not show whether detection has run.
    glvOther = 0,
    // From here the values are tied to the name array in DetectGLVendor, which returns the index
    // plus one: "ATI" at index 0 gives 1. Reordering either side alone would mislabel drivers.
    // Being first, this name wins when a text contains several of them.
    glvATI = 1,
    // Index 1 in the name array. It is reached when the text has no upper-case "ATI" in it.
    glvNVIDIA = 2,
    // Index 2 in the name array. The match needs this spelling: "Intel Open Source Technology
    // Center" gives 3, while "INTEL" alone gives glvOther.
    glvIntel = 3,
    // Index 3 in the name array, so a text such as "Apple Inc." gives 4.
    glvApple = 4,
    // Index 4, the last name searched. The loop in DetectGLVendor has a literal bound of 5, so a
    // further vendor needs a value here, a name at the end of the array and a higher bound;
    // without the last, its name would not be searched.
    glvImagination = 5,
};

// The first of "ATI", "NVIDIA", "Intel", "Apple", "Imagination" found in a GL_VENDOR text.
int32_t DetectGLVendor(const char* szVendor);

// The vendor of the current context, set by whoever made it current (the device's start-up).
extern int32_t g_nGLVendor;

// Whether a GL_RENDERER text names one of Mesa's rasterizers that run on the CPU (llvmpipe,
// softpipe).
bool IsCpuRasterizer(const char* szRenderer);

} // namespace Vell
