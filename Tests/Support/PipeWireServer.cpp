/*
 * Builds a private PipeWire setup in its own folder. The constructor writes configuration drop-ins
 * for pipewire and WirePlumber and creates the state folder and a private runtime folder. start
 * launches pipewire, waits for its socket, then launches wireplumber and waits until the sink, the
 * source and the loop-back link appear in pw-link's listings. Client programs reach this server
 * through clientEnvironment, which points XDG_RUNTIME_DIR at the runtime folder. stop ends
 * wireplumber before pipewire.
 */
#include "PipeWireServer.h"
#include "ServerProcess.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testutils
{
namespace
{
// The default sink drives the graph; a loop-back pair with no sink behind it would leave the
// graph without a driver. Nothing is suspended when idle, so the graph runs on between runs. The rates a client may ask for are allowed, so the loop stays
// bit-exact. In a virtual machine PipeWire raises the smallest quantum to 1024 unless told.
constexpr const char* pipewireDropIn = R"(context.properties = {
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 44100 48000 88200 96000 ]
    vm.overrides = { default.clock.min-quantum = 32 }
}
context.objects = [
    {   factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = "orv-test-sink"
            node.description = "ORV test sink"
            media.class = "Audio/Sink"
            audio.position = [ FL FR ]
            session.suspend-timeout-seconds = 0
        }
    }
]
context.modules = [
    {   name = libpipewire-module-loopback
        args = {
            node.description = "ORV test loop-back"
            capture.props = {
                node.name = "orv-test-monitor"
                stream.capture.sink = true
                target.object = "orv-test-sink"
                audio.position = [ FL FR ]
                session.suspend-timeout-seconds = 0
            }
            playback.props = {
                node.name = "orv-test-source"
                node.description = "ORV test source"
                media.class = "Audio/Source"
                audio.position = [ FL FR ]
                session.suspend-timeout-seconds = 0
            }
        }
    }
]
)";

// WirePlumber 0.4 ends at once without D-Bus unless the parts that use it are off. The
// drop-ins must sort before 90-enable-all.lua, which acts on these settings.
constexpr const char* wireplumberMainDropIn = R"(alsa_monitor.enabled = false
alsa_monitor.properties["alsa.reserve"] = false
default_access.properties["enable-flatpak-portal"] = false
)";

// Turns off the Bluetooth monitor and its use of logind, for the same D-Bus reason as the main
// drop-in.
constexpr const char* wireplumberBluetoothDropIn = R"(bluez_monitor.enabled = false
bluez_monitor.properties["with-logind"] = false
)";
} // namespace

PipeWireServer::PipeWireServer()
{
    // launch sets XDG_CONFIG_HOME to this folder, so pipewire finds pipewire/pipewire.conf.d here
    // and WirePlumber finds its .lua.d folders here.
    const auto config = folder.child ("config");
    config.getChildFile ("pipewire/pipewire.conf.d").createDirectory();
    config.getChildFile ("pipewire/pipewire.conf.d/orv-test.conf").replaceWithText (pipewireDropIn);
    config.getChildFile ("wireplumber/main.lua.d").createDirectory();
    config.getChildFile ("wireplumber/main.lua.d/60-orv-test.lua").replaceWithText (wireplumberMainDropIn);
    config.getChildFile ("wireplumber/bluetooth.lua.d").createDirectory();
    config.getChildFile ("wireplumber/bluetooth.lua.d/60-orv-test.lua").replaceWithText (wireplumberBluetoothDropIn);
    folder.child ("state").createDirectory();
    folder.child ("run").createDirectory();
    ::chmod (folder.child ("run").getFullPathName().toRawUTF8(), 0700); // PipeWire wants it private
}

PipeWireServer::~PipeWireServer() { stop(); }

juce::StringArray PipeWireServer::clientEnvironment() const
{
    // These are arguments for env: each "-u" unsets the variable after it, so values inherited
    // from the test's environment cannot point a client anywhere but the runtime folder.
    return { "-u", "PIPEWIRE_RUNTIME_DIR", "-u", "PIPEWIRE_REMOTE",
             "XDG_RUNTIME_DIR=" + getRuntimeFolder().getFullPathName() };
}

juce::StringArray PipeWireServer::jackCommand (int period, int sampleRate)
{
    // A command prefix that runs a JACK program on PipeWire with the given period and sample rate.
    return { "pw-jack", "-p", juce::String (period), "-s", juce::String (sampleRate) };
}

bool PipeWireServer::start (juce::String& error)
{
    const auto pipewireLog = folder.child ("pipewire.log"), wireplumberLog = folder.child ("wireplumber.log");
    // Both waits share one 15 s deadline. msLeft gives what remains, so wireplumber gets only the
    // time pipewire left over.
    const auto end = juce::Time::getMillisecondCounterHiRes() + 15000.0;
    const auto msLeft = [end] { return (int) (end - juce::Time::getMillisecondCounterHiRes()); };

    // WirePlumber connects once, at its start, and ends when nobody answers: on a busy machine
    // it can come up before pipewire listens.
    juce::String missing = "not ready within 15 s";
    pipewire = launch ({ "pipewire" }, pipewireLog);
    if (pipewire > 0 && waitUntilListening (msLeft(), missing))
    {
        wireplumber = launch ({ "wireplumber" }, wireplumberLog);
        if (wireplumber > 0 && waitUntilReady (msLeft(), missing))
            return true;
    }

    // Ends whichever processes were launched, then quotes both logs after the reason held in
    // missing.
    stop();
    error = "pipewire and wireplumber could not be started (" + missing + "):\npipewire: "
            + pipewireLog.loadFileAsString().trim() + "\nwireplumber: " + wireplumberLog.loadFileAsString().trim();
    return false;
}

pid_t PipeWireServer::launch (const juce::StringArray& command, const juce::File& log)
{
    std::vector<std::string> storage;
    for (const auto& a : command)
        storage.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    const auto logPath = log.getFullPathName().toStdString();
    const auto run = folder.child ("run").getFullPathName().toStdString();
    const auto config = folder.child ("config").getFullPathName().toStdString();
    const auto state = folder.child ("state").getFullPathName().toStdString();
    const auto parent = getpid();

    const auto pid = fork();
    // The parent returns the child's pid, or -1 if fork failed; start only continues for a
    // positive value.
    if (pid != 0)
        return pid;

    prctl (PR_SET_PDEATHSIG, SIGTERM); // never outlive a crashed test
    if (getppid() != parent)
        _exit (127);

    // The environment is changed in the child only, after the fork, so the test process keeps its
    // own. DBUS_SESSION_BUS_ADDRESS is removed to match the drop-ins that turn off the parts of
    // WirePlumber that use D-Bus.
    setenv ("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv ("XDG_STATE_HOME", state.c_str(), 1);
    for (const auto* name :
         { "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE", "PIPEWIRE_CONFIG_DIR", "DBUS_SESSION_BUS_ADDRESS" })
        unsetenv (name);

    const auto fd = open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
    {
        dup2 (fd, STDOUT_FILENO);
        dup2 (fd, STDERR_FILENO);
        close (fd);
    }
    execvp (argv[0], argv.data());
    _exit (127);
}

juce::String PipeWireServer::outputOf (const juce::StringArray& command) const
{
    juce::StringArray withEnvironment { "env" };
    withEnvironment.addArray (clientEnvironment());
    withEnvironment.addArray (command);
    return runCommand (withEnvironment, {}, 10000).out;
}

bool PipeWireServer::waitUntilListening (int timeoutMs, juce::String& missing)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto path = getRuntimeFolder().getChildFile ("pipewire-0").getFullPathName().toStdString();
    // sun_path has a fixed size and must hold the path plus its terminating null, hence ">=".
    if (path.size() >= sizeof (address.sun_path))
    {
        missing = "the socket's path is too long";
        return false;
    }
    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);

    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        // Stops early if pipewire has already exited, reaping it and marking it as gone.
        if (waitpid (pipewire, nullptr, WNOHANG) == pipewire)
        {
            pipewire = -1;
            missing = "pipewire ended";
            return false;
        }
        // Each attempt opens and closes its own socket. SOCK_CLOEXEC keeps it out of any child
        // forked in the meantime.
        const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto accepted =
            fd >= 0 && ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
        if (fd >= 0)
            ::close (fd);
        if (accepted)
            return true;
        juce::Thread::sleep (10);
    }
    missing = "pipewire does not listen on its socket";
    return false;
}

bool PipeWireServer::waitUntilReady (int timeoutMs, juce::String& missing)
{
    // The session manager links the loop-back to the sink's monitor once both exist; a
    // client can use the loop from then on.
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    const juce::String sink (sinkName), source (sourceName);

    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        // Both processes are checked on every pass; the "> 0" guard skips one that was never
        // launched or was already reaped.
        for (auto* pid : { &pipewire, &wireplumber })
            if (*pid > 0 && waitpid (*pid, nullptr, WNOHANG) == *pid)
            {
                *pid = -1;
                missing = pid == &pipewire ? "pipewire ended" : "wireplumber ended";
                return false;
            }

        // Each listing runs through outputOf, so it uses clientEnvironment and talks to this
        // server, with a 10 s limit per call.
        const auto outputs = outputOf ({ "pw-link", "--output" });
        const auto inputs = outputOf ({ "pw-link", "--input" });
        const auto links = outputOf ({ "pw-link", "--links" });
        // Cleared on every pass, so when the deadline passes, missing names the condition that was
        // last unmet, and start quotes it. Only the FL ports are checked, as a sign that the ports
        // exist.
        missing.clear();
        if (! inputs.contains (sink + ":playback_FL"))
            missing = "no sink input ports";
        else if (! outputs.contains (source + ":capture_FL"))
            missing = "no source output ports";
        else if (! links.contains (sink + ":monitor_FL"))
            missing = "the loop-back is not linked to the sink's monitor";
        else
            return true;

        juce::Thread::sleep (20);
    }
    return false;
}

void PipeWireServer::stop()
{
    // The session manager ends before the server it is connected to. endServerProcess is given
    // each pid in turn.
    endServerProcess (wireplumber);
    endServerProcess (pipewire);
}
} // namespace testutils
