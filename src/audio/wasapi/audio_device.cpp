#include "audio/wasapi/audio_device.h"

namespace quorix::audio {

AudioDevice::AudioDevice(Callback* owner) : owner_(owner) {
  void* enumerator = nullptr;
  const HRESULT created = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                           __uuidof(IMMDeviceEnumerator), &enumerator);
  if (FAILED(created) || enumerator == nullptr) return;
  enumerator_ = static_cast<IMMDeviceEnumerator*>(enumerator);
  registered_ = SUCCEEDED(enumerator_->RegisterEndpointNotificationCallback(this));
}

AudioDevice::~AudioDevice() { Close(); }

void AudioDevice::Close() {
  if (enumerator_ == nullptr) return;
  if (registered_) enumerator_->UnregisterEndpointNotificationCallback(this);
  registered_ = false;
  enumerator_->Release();
  enumerator_ = nullptr;
}

HRESULT STDMETHODCALLTYPE AudioDevice::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IMMNotificationClient))) {
    *object = static_cast<IMMNotificationClient*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// Any endpoint, render or capture, and any state: enabling or disabling a device can change which
// device is the default or make the current one unusable.
HRESULT STDMETHODCALLTYPE AudioDevice::OnDeviceStateChanged(LPCWSTR, DWORD) {
  if (owner_ != nullptr) owner_->OnDeviceChanged();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioDevice::OnDeviceAdded(LPCWSTR) { return S_OK; }

HRESULT STDMETHODCALLTYPE AudioDevice::OnDeviceRemoved(LPCWSTR) { return S_OK; }

// Only the default console render device is the one we play on; communications and capture
// defaults do not concern us.
HRESULT STDMETHODCALLTYPE AudioDevice::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) {
  if (flow == eRender && role == eConsole && owner_ != nullptr) owner_->OnDeviceChanged();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioDevice::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) {
  return S_OK;
}

}  // namespace quorix::audio
