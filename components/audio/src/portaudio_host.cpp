// PortAudio over ALSA or Pulse, opened with dlopen at the first warm, start or probe: a start
// that never touches the microphone maps no audio library.
#include "device_list.hpp"
#include "input_host.hpp"

#include <portaudio.h>

#include <core/shared_library.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <type_traits>

namespace zv::audio {

namespace {

    // Function pointers typed by decltype on the portaudio.h declarations. That use is
    // unevaluated, so the header fixes the signatures while the program needs no link to the
    // library.
    struct PortAudio {
        decltype(&(Pa_Initialize)) initialize;
        decltype(&(Pa_Terminate)) terminate;
        decltype(&(Pa_GetErrorText)) error_text;
        decltype(&(Pa_GetDefaultInputDevice)) default_input_device;
        decltype(&(Pa_GetDeviceInfo)) device_info;
        decltype(&(Pa_OpenStream)) open_stream;
        decltype(&(Pa_StartStream)) start_stream;
        decltype(&(Pa_AbortStream)) abort_stream;
        decltype(&(Pa_CloseStream)) close_stream;
        decltype(&(Pa_SetStreamFinishedCallback)) set_finished_callback;
    };

    // The library's calls outside the callbacks are not safe from two threads at once.
    std::mutex g_pa_mutex;

    // Opens the library, binds the table, then initialises PortAudio; a failure at one of these
    // steps is logged and gives null. PortAudioHost calls it once and keeps the result, null
    // included.
    PortAudio const* load_portaudio(char const* library)
    {
        auto handle = open_shared_library(library);
        if (!handle) {
            spdlog::error("[voxtral] libportaudio : {}", handle.error().message);
            return nullptr;
        }
        // Static because devices and streams keep a reference to the table, so its address must
        // outlive this call.
        static PortAudio pa;
        SymbolBinder bind(*handle);
        bind(pa.initialize, "Pa_Initialize");
        bind(pa.terminate, "Pa_Terminate");
        bind(pa.error_text, "Pa_GetErrorText");
        bind(pa.default_input_device, "Pa_GetDefaultInputDevice");
        bind(pa.device_info, "Pa_GetDeviceInfo");
        bind(pa.open_stream, "Pa_OpenStream");
        bind(pa.start_stream, "Pa_StartStream");
        bind(pa.abort_stream, "Pa_AbortStream");
        bind(pa.close_stream, "Pa_CloseStream");
        bind(pa.set_finished_callback, "Pa_SetStreamFinishedCallback");
        // One absent symbol rejects the whole library, so no later call goes through a pointer
        // that was not bound.
        if (bind.first_missing()) {
            spdlog::error("[voxtral] libportaudio : fonctions manquantes");
            return nullptr;
        }
        // Comes after the check for missing symbols, since the failure branch itself calls
        // error_text.
        if (PaError e = pa.initialize(); e != paNoError) {
            spdlog::error("[voxtral] Pa_Initialize : {}", pa.error_text(e));
            return nullptr;
        }
        return &pa;
    }

    // PortAudio receives this object's address as its callback argument, so the object must stay
    // at one address while the stream is open. build_input_stream creates it on the heap and moves
    // just the pointer.
    class PortAudioStream final : public InputStream {
    public:
        PortAudioStream(PortAudio const& pa, DeviceList::Hold hold, DataCallback on_data, ErrorCallback on_error)
            : m_pa(pa)
            , m_hold(std::move(hold))
            , m_on_data(std::move(on_data))
            , m_on_error(std::move(on_error))
        {
        }
        ~PortAudioStream() override
        {
            // Null when open failed or was not called: there is nothing to stop.
            if (!m_stream)
                return;
            // Raised before the abort, because stopping the stream runs on_finished, which would
            // otherwise report an unplugged device on an ordinary close.
            m_closing = true;
            std::lock_guard lock(g_pa_mutex);
            // Both results are ignored: aborting a stream that was opened but not played returns
            // an error, and the close must still run. Members are destroyed after this body, so
            // m_hold is released once the stream is closed.
            m_pa.abort_stream(m_stream);
            m_pa.close_stream(m_stream);
        }

        Result<void> open(PaDeviceIndex device, InputConfig const& config)
        {
            PaStreamParameters input {};
            input.device = device;
            input.channelCount = config.channels;
            // Interleaved 32-bit floats, matching the F32 check in build_input_stream;
            // config.format is not read here.
            input.sampleFormat = paFloat32;
            std::lock_guard lock(g_pa_mutex);
            auto const* info = m_pa.device_info(device);
            input.suggestedLatency = info ? info->defaultLowInputLatency : 0.0;
            // The buffer size is left to the library and may vary between callbacks, so on_buffer
            // works from the frame count it is given.
            PaError e = m_pa.open_stream(&m_stream, &input, nullptr, config.sample_rate, paFramesPerBufferUnspecified,
                paNoFlag, &PortAudioStream::on_buffer, this);
            if (e != paNoError) {
                // Keeps the destructor from aborting or closing a stream that did not open.
                m_stream = nullptr;
                return make_error(m_pa.error_text(e));
            }
            // PortAudio accepts this callback while the stream is stopped, hence its place between
            // open and play.
            m_pa.set_finished_callback(m_stream, &PortAudioStream::on_finished);
            // Must be set before play starts the callbacks, since on_buffer multiplies by it.
            m_channels = config.channels;
            return {};
        }

        // Needs a successful open first. A failed start leaves the stream open, and the destructor
        // then closes it.
        Result<void> play() override
        {
            std::lock_guard lock(g_pa_mutex);
            if (PaError e = m_pa.start_stream(m_stream); e != paNoError)
                return make_error(m_pa.error_text(e));
            return {};
        }

    private:
        // Runs on PortAudio's side without taking g_pa_mutex: the destructor holds that mutex
        // while it stops the stream, so waiting for it here could deadlock.
        static int on_buffer(void const* input, void*, unsigned long frames, PaStreamCallbackTimeInfo const* time,
            PaStreamCallbackFlags, void* self_ptr)
        {
            auto* self = static_cast<PortAudioStream*>(self_ptr);
            if (!input)
                return paContinue;
            // Some hosts leave the capture instant at zero: the buffer then counts as captured now.
            BufferTimes times { time->currentTime,
                time->inputBufferAdcTime > 0 ? time->inputBufferAdcTime : time->currentTime };
            // PortAudio counts frames, DataCallback counts elements: 480 stereo frames go on as
            // 960. With a clock at 12.50 s and a capture instant of 12.48 s the latency reads 20
            // ms; with a capture instant of zero it reads 0, not 12.5 s.
            self->m_on_data(input, frames * self->m_channels, times);
            return paContinue;
        }
        // A stream that ends without being closed by us lost its device.
        static void on_finished(void* self_ptr)
        {
            auto* self = static_cast<PortAudioStream*>(self_ptr);
            if (!self->m_closing)
                self->m_on_error(k_device_unplugged);
        }

        PortAudio const& m_pa;
        DeviceList::Hold m_hold;
        DataCallback m_on_data;
        ErrorCallback m_on_error;
        PaStream* m_stream { nullptr };
        unsigned long m_channels { 1 };
        // Atomic because the destroying thread writes it and on_finished may read it from
        // PortAudio's thread.
        std::atomic<bool> m_closing { false };
    };

    // An index refers to the device list of the current initialisation, so the device carries a
    // hold along with it. m_list belongs to the host, which must outlive the device.
    class PortAudioDevice final : public InputDevice {
    public:
        PortAudioDevice(PortAudio const& pa, DeviceList& list, DeviceList::Hold hold, PaDeviceIndex index)
            : m_pa(pa)
            , m_list(list)
            , m_hold(std::move(hold))
            , m_index(index)
        {
        }
        std::optional<std::string> name() const override
        {
            std::lock_guard lock(g_pa_mutex);
            auto const* info = m_pa.device_info(m_index);
            if (!info || !info->name)
                return std::nullopt;
            // Copied while the mutex is held: the text belongs to PortAudio and goes away when it
            // is terminated.
            return std::string(info->name);
        }
        // PortAudio converts to any sample type; 32-bit float spares a conversion of ours.
        Result<InputConfig> default_input_config() const override
        {
            std::lock_guard lock(g_pa_mutex);
            auto const* info = m_pa.device_info(m_index);
            if (!info)
                return make_error("périphérique inconnu");
            if (info->maxInputChannels < 1)
                return make_error("le périphérique n'a pas d'entrée");
            InputConfig config;
            // At most two channels are asked for: a 32-channel interface is opened with 2, a mono
            // microphone with 1.
            config.channels = static_cast<uint16_t>(std::min(info->maxInputChannels, 2));
            config.sample_rate = static_cast<uint32_t>(info->defaultSampleRate);
            config.format = SampleFormat::F32;
            return config;
        }
        Result<std::unique_ptr<InputStream>> build_input_stream(
            InputConfig const& config, DataCallback on_data, ErrorCallback on_error) override
        {
            if (config.format != SampleFormat::F32)
                return make_error("format non pris en charge par l'hôte");
            // The stream takes a hold of its own, so the list stays held if the device object is
            // destroyed first.
            auto stream = std::make_unique<PortAudioStream>(m_pa, m_list.hold(), std::move(on_data), std::move(on_error));
            TRY(stream->open(m_index, config));
            return std::unique_ptr<InputStream>(std::move(stream));
        }

    private:
        PortAudio const& m_pa;
        DeviceList& m_list;
        DeviceList::Hold m_hold;
        PaDeviceIndex m_index;
    };

    class PortAudioHost final : public InputHost {
    public:
        explicit PortAudioHost(std::string library)
            : m_library(std::move(library))
        {
        }
        Result<std::unique_ptr<InputDevice>> default_input_device() override
        {
            bool first = false;
            // A failed load is remembered too: m_pa stays null and later calls return the same
            // error without trying again.
            std::call_once(m_loaded, [&] {
                m_pa = load_portaudio(m_library.c_str());
                first = true;
            });
            if (!m_pa)
                return make_error(k_portaudio_missing);
            // PortAudio reads the devices once per initialisation: with nothing open, read them
            // again, so that a default microphone changed since is the one found.
            auto hold = m_list.acquire([&] {
                // The call that loaded the library has just initialised it, so its device list is
                // already fresh.
                if (first)
                    return;
                std::lock_guard lock(g_pa_mutex);
                m_pa->terminate();
                if (PaError e = m_pa->initialize(); e != paNoError)
                    spdlog::error("[voxtral] Pa_Initialize : {}", m_pa->error_text(e));
            });
            PaDeviceIndex index;
            {
                std::lock_guard lock(g_pa_mutex);
                index = m_pa->default_input_device();
            }
            // No microphone is a success carrying an empty pointer, which callers must test apart
            // from the error. The local hold is released on return.
            if (index == paNoDevice)
                return std::unique_ptr<InputDevice>();
            return std::unique_ptr<InputDevice>(std::make_unique<PortAudioDevice>(*m_pa, m_list, std::move(hold), index));
        }

        std::string latency_key() const override { return "portaudio"; }

    private:
        std::string m_library;
        std::once_flag m_loaded;
        PortAudio const* m_pa { nullptr };
        DeviceList m_list;
    };

} // namespace

std::shared_ptr<InputHost> make_portaudio_host(std::string library)
{
    return std::make_shared<PortAudioHost>(std::move(library));
}

} // namespace zv::audio
