/*
 * Makes OpenGL 4.1 core contexts with no visible surface: on Windows through a never-shown window
 * and WGL, elsewhere through a surfaceless EGL display. Each platform branch supplies the same
 * create, makeCurrent and destroy over its own Context. makeHeadlessGlCurrent keeps a single
 * process-wide context, creates it once and loads GLEW the first time it is current.
 * ThreadGlContext owns a further context and depends on those entry points being loaded already.
 * glDescription reports the current context's version and renderer.
 */
#include "tools/headless_gl.h"

#include <GL/glew.h>

#include <mutex>

#ifdef _WIN32
#include <GL/wglew.h>
#include <windows.h>
#else
#include <EGL/egl.h>
#include <EGL/eglext.h>
#endif

namespace kes::tools {
namespace {

#ifdef _WIN32
struct Context {
  HWND window = nullptr;
  HDC dc = nullptr;
  HGLRC rc = nullptr;
};

// Returns an empty string on success, otherwise what failed; handles made before a failure stay in
// c for destroy.
std::string create(Context& c) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  // CS_OWNDC gives the window a private DC that keeps the pixel format chosen below.
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance;
  wc.lpszClassName = L"KesHeadlessGl";
  // The result is not checked: for a second context the class name is already registered, and that
  // class still serves CreateWindowExW.
  RegisterClassW(&wc);
  c.window = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                             nullptr, nullptr, instance, nullptr);
  if (!c.window) return "CreateWindowEx failed (no display?)";
  c.dc = GetDC(c.window);
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cAlphaBits = 8;
  pfd.cDepthBits = 24;
  pfd.iLayerType = PFD_MAIN_PLANE;
  const int format = ChoosePixelFormat(c.dc, &pfd);
  // The pixel format must be set on the DC before any WGL context can be made on it.
  if (format == 0 || !SetPixelFormat(c.dc, format, &pfd)) return "no usable pixel format";
  // The core-profile context can only be asked for through a context that already exists.
  HGLRC bootstrap = wglCreateContext(c.dc);
  if (!bootstrap || !wglMakeCurrent(c.dc, bootstrap)) return "wglCreateContext failed";
  auto createAttribs = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(
      reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
  if (createAttribs) {
    const int attribs[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, 4, WGL_CONTEXT_MINOR_VERSION_ARB, 1,
                           WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_CORE_PROFILE_BIT_ARB,
                           WGL_CONTEXT_FLAGS_ARB, WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB, 0};
    c.rc = createAttribs(c.dc, nullptr, attribs);
  }
  // The bootstrap context is released and deleted on both paths, so no context is left current
  // here.
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(bootstrap);
  if (!createAttribs) return "wglCreateContextAttribsARB missing";
  if (!c.rc) return "no OpenGL 4.1 core context";
  return {};
}

bool makeCurrent(const Context& c) { return wglMakeCurrent(c.dc, c.rc) != FALSE; }

void destroy(Context& c) {
  // Unbinds first when this context is current on the calling thread.
  if (c.rc && wglGetCurrentContext() == c.rc) wglMakeCurrent(nullptr, nullptr);
  if (c.rc) wglDeleteContext(c.rc);
  if (c.dc) ReleaseDC(c.window, c.dc);
  if (c.window) DestroyWindow(c.window);
  c = Context{};
}
#else
struct Context {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
};

std::string create(Context& c) {
  // The default display would pick X11 and fail without DISPLAY; ask for surfaceless.
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) return "eglGetPlatformDisplayEXT missing";
  c.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (c.display == EGL_NO_DISPLAY) return "no surfaceless EGL display";
  EGLint major = 0, minor = 0;
  if (!eglInitialize(c.display, &major, &minor)) return "eglInitialize failed";
  if (!eglBindAPI(EGL_OPENGL_API)) return "eglBindAPI(OpenGL) failed";
  // No surfaces are ever made, so no surface type is required of the config.
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                  EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(c.display, configAttribs, &config, 1, &count) || count < 1)
    return "no EGL config for OpenGL";
  const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 1,
                                   EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                   EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  c.context = eglCreateContext(c.display, config, EGL_NO_CONTEXT, contextAttribs);
  if (c.context == EGL_NO_CONTEXT) return "no OpenGL 4.1 core context";
  return {};
}

bool makeCurrent(const Context& c) {
  // No draw or read surface is bound, so drawing has to go to framebuffer objects.
  return eglMakeCurrent(c.display, EGL_NO_SURFACE, EGL_NO_SURFACE, c.context) == EGL_TRUE;
}

void destroy(Context& c) {
  if (c.context != EGL_NO_CONTEXT) {
    if (eglGetCurrentContext() == c.context)
      eglMakeCurrent(c.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(c.display, c.context);
  }
  // The display stays initialised: the process's own context lives on it.
  c = Context{};
}
#endif

}  // namespace

// Also makes the context current on the calling thread each time it is called.
std::string makeHeadlessGlCurrent() {
  // Never destroyed: drivers dislike teardown order at process exit.
  static Context context;
  static std::string error;
  static std::once_flag once;
  static bool glewDone = false;
  // call_once lets concurrent first calls build one context; a creation error is kept and returned
  // on every later call without a retry.
  std::call_once(once, [] { error = create(context); });
  if (!error.empty()) return error;
  if (!makeCurrent(context)) return "cannot make the context current";
  if (!glewDone) {
    // glewExperimental is needed for GLEW to load core-profile entry points. If glewInit fails,
    // glewDone stays false and the next call tries again.
    glewExperimental = GL_TRUE;
    const GLenum rc = glewInit();
    if (rc != GLEW_OK) return std::string("glewInit failed: ") +
                              reinterpret_cast<const char*>(glewGetErrorString(rc));
    glewDone = true;
  }
  return {};
}

struct ThreadGlContext::Impl {
  Context context;
  std::string error;
};

// Creation happens at once; a failure is stored and handed back by makeCurrent.
ThreadGlContext::ThreadGlContext() : impl_(std::make_unique<Impl>()) {
  impl_->error = create(impl_->context);
}

// destroy checks each handle, so a context that failed partway is torn down too.
ThreadGlContext::~ThreadGlContext() { destroy(impl_->context); }

std::string ThreadGlContext::makeCurrent() {
  if (!impl_->error.empty()) return impl_->error;
  if (!kes::tools::makeCurrent(impl_->context)) return "cannot make the thread's context current";
  return {};
}

std::string glDescription() {
  // glGetString can return null, for example with no context current, and "?" stands in then.
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return std::string(version ? version : "?") + " / " + (renderer ? renderer : "?");
}

}  // namespace kes::tools
