// The device watcher of the WASAPI output: an endpoint-notification client registered with its
// own device enumerator. It tells its owner when the default console render device changes or
// when any endpoint (render or capture) changes state, so that the output can be restarted on
// whatever device is then the default.
//
// Threads: created and closed on the audio playout thread (inside the output's Start and Stop);
// the notification methods run on the system's notification thread, at any time between
// registration and Close.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>

namespace quorix::audio {

class AudioDevice final : public IMMNotificationClient {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // Called on the system's notification thread; must only record the change and return.
    virtual void OnDeviceChanged() = 0;
  };

  // Creates the watcher's own device enumerator and, if that worked, registers for endpoint
  // notifications. A watcher whose enumerator could not be created simply never notifies.
  explicit AudioDevice(Callback* owner);
  ~AudioDevice();  // Close()
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // Unregisters (after which the system calls no method any more) and releases the enumerator.
  void Close();
  bool registered() const { return registered_; }

  // IUnknown. The owner holds the only real reference and deletes the watcher, so the counts are
  // not kept.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // IMMNotificationClient, in the interface's order.
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR device_id, DWORD new_state) override;
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR device_id) override;
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR device_id) override;
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                   LPCWSTR default_device_id) override;
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR device_id,
                                                   const PROPERTYKEY key) override;

 private:
  IMMDeviceEnumerator* enumerator_ = nullptr;  // one reference
  Callback* owner_;                            // borrowed; outlives the watcher
  bool registered_ = false;
};

}  // namespace quorix::audio
