// The one thread of the process that makes the library's SDL video calls (and so every Xlib call
// SDL makes for them): SDL's video functions are not thread-safe, and players that each drew from
// their own presentation thread corrupted SDL's and Xlib's shared state (lost X replies, a
// deadlock in Xlib, renderers created over each other). Every VideoSurfaceSDL hands its work
// (creating the window wrapper, renderer and texture; uploading a picture; drawing; clearing;
// releasing) to this thread and waits for it, so the decoded planes are read while the
// presentation thread that owns them is blocked, with no copy in between.
//
// Lifetime: reference counted. The first surface that acquires it starts the thread; the last
// reference to go joins it (never from the presenter thread itself: surfaces are released by the
// threads that stop and destroy the pipelines).
//
// Threads: Run from any thread, any number at once (served in arrival order); a Run from the
// presenter thread itself runs its task at once. Tasks must not wait for another Run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

union SDL_Event;

namespace quorix::platform {
class Thread;
}

namespace quorix::video {

class SdlPresenter {
 public:
  // A counted reference on the process's presenter; the last one to go stops its thread. Counted
  // by hand rather than with std::shared_ptr, whose control block's type information would be
  // exported from the shared library with the standard library's default visibility.
  class Reference {
   public:
    Reference() = default;
    Reference(Reference&& other) noexcept : presenter_(other.presenter_) {
      other.presenter_ = nullptr;
    }
    Reference& operator=(Reference&& other) noexcept {
      if (this != &other) {
        Reference old(std::move(*this));
        presenter_ = other.presenter_;
        other.presenter_ = nullptr;
      }
      return *this;
    }
    ~Reference();
    SdlPresenter* operator->() const { return presenter_; }
    explicit operator bool() const { return presenter_ != nullptr; }

   private:
    friend class SdlPresenter;
    explicit Reference(SdlPresenter* presenter) : presenter_(presenter) {}
    SdlPresenter* presenter_ = nullptr;
  };

  // A reference on the process's presenter, starting its thread when none runs. Empty only when
  // the system refuses the thread.
  static Reference Acquire();

  ~SdlPresenter();  // joins the thread; the last reference goes on another thread
  SdlPresenter(const SdlPresenter&) = delete;
  SdlPresenter& operator=(const SdlPresenter&) = delete;

  // Runs `task` on the presenter thread and returns once it has run.
  template <typename Task>
  void Run(Task&& task) {
    RunRaw([](void* context) { (*static_cast<std::remove_reference_t<Task>*>(context))(); }, &task);
  }

  bool OnPresenterThread() const { return std::this_thread::get_id() == thread_id_; }
  // Tasks run since the process started (tests and diagnostics).
  std::uint64_t tasks_run() const;

  // SDL runs a renderer's own handling of window events (a resize resets its viewport and drops
  // its window surface) inside whoever sends the event: the application's thread when it resizes
  // its window or pumps its events, while the presenter may be drawing with that renderer. A
  // fence keeps the two apart: an event watch of ours before the renderer's takes the drawing
  // lock on the sender's thread and one after it gives the lock back, and the presenter draws
  // under that lock (HoldWindowEvents).
  //
  // Presenter thread only. Open right before SDL_CreateRenderer, Arm once it succeeded, Remove
  // after SDL_DestroyRenderer (or a failed creation). SDL holds its watch lock while a watch
  // waits for the drawing lock, so the drawing lock is never held across a call that adds or
  // removes a watch or sends an event (creating or destroying a renderer or a window).
  class RendererFence {
   public:
    RendererFence() = default;
    RendererFence(const RendererFence&) = delete;
    RendererFence& operator=(const RendererFence&) = delete;
    ~RendererFence() { Remove(); }
    void Open();
    void Arm();
    void Remove();

   private:
    static int HoldWatch(void* fence, ::SDL_Event* event);
    static int ReleaseWatch(void* fence, ::SDL_Event* event);
    bool open_ = false;
    std::atomic<bool> armed_{false};  // read by the watches on the senders' threads
  };
  // The drawing lock: held by the presenter around every use of a renderer that has a fence.
  static std::unique_lock<std::mutex> HoldWindowEvents();

 private:
  struct Job {
    void (*function)(void*) = nullptr;
    void* context = nullptr;
    bool done = false;
    std::condition_variable finished;  // the waiting caller's, signalled under mutex_
  };

  SdlPresenter() = default;
  void RunRaw(void (*function)(void*), void* context);
  void Loop();

  mutable std::mutex mutex_;
  std::condition_variable work_;  // the presenter waits here
  std::deque<Job*> queue_;        // mutex_; jobs live on their callers' stacks
  bool quit_ = false;             // mutex_
  std::uint64_t tasks_run_ = 0;   // mutex_
  std::thread::id thread_id_;     // written before the thread runs any job
  std::unique_ptr<platform::Thread> thread_;
};

}  // namespace quorix::video
