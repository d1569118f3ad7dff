/*
 * Runs jackd with the dummy driver as a child process, under a name unique to this process. start
 * points this process's JACK clients at that name and launches with realtime scheduling, then
 * without. After each launch it polls until a probe client connects or the child exits. The
 * server's output goes to a log file in the temp directory, which is quoted into the error on
 * failure and deleted by the destructor.
 */
#include "JackServer.h"
#include "ServerProcess.h"

#include <jack/jack.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testutils
{
JackServer::JackServer (double rate, int framesPerPeriod)
    : sampleRate (rate)
    , period (framesPerPeriod)
    , name ("orv-test-" + juce::String ((int) getpid()))
{
    log = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name + ".log");
}

JackServer::~JackServer()
{
    stop();
    log.deleteFile();
}

bool JackServer::start (juce::String& error)
{
    setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
    // Stops JACK clients in this process from starting a server of their own when this one is not
    // up yet.
    setenv ("JACK_NO_START_SERVER", "1", 1);

    // Realtime scheduling keeps the dummy driver's cycles on time on a busy machine; where it
    // is not permitted, the server still runs without it.
    for (const bool realtime : { true, false })
    {
        juce::String attemptError;
        if (launch (realtime, attemptError) && waitUntilReady (15000))
            return true;

        // Reaps or ends the failed attempt before the next launch. The log is read here because
        // the next launch truncates it, so the error gathers both attempts' reasons and logs.
        stop();
        error << (realtime ? "realtime: " : "without realtime: ") << attemptError << "\n"
              << log.loadFileAsString().trim() << "\n";
    }

    error = "jackd -n " + name + " -d dummy could not be started:\n" + error;
    return false;
}

bool JackServer::launch (bool realtime, juce::String& error)
{
    const juce::StringArray args { "jackd", "-n",
                                   name,    realtime ? "-R" : "-r",
                                   "-d",    "dummy",
                                   "-r",    juce::String ((int) sampleRate),
                                   "-p",    juce::String (period) };

    // The strings are built before the fork, so the child only has to exec. storage owns the bytes
    // and argv points into them; execvp needs the array to end in a null pointer.
    std::vector<std::string> storage;
    for (const auto& a : args)
        storage.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    const auto logPath = log.getFullPathName().toStdString();
    const auto parent = getpid();

    pid = fork();
    if (pid < 0)
    {
        error = "fork failed";
        return false;
    }

    if (pid == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGTERM); // never outlive a crashed test
        // If the parent died before prctl took effect, the child has already been reparented and
        // would never get SIGTERM, so it exits at once.
        if (getppid() != parent)
            _exit (127);

        const auto fd = open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
        {
            dup2 (fd, STDOUT_FILENO);
            dup2 (fd, STDERR_FILENO);
            close (fd);
        }
        execvp ("jackd", argv.data());
        // Reached only when exec fails. waitUntilReady then sees the child end and reports
        // failure.
        _exit (127);
    }

    return true;
}

bool JackServer::waitUntilReady (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < end)
    {
        int status = 0;
        // The child has ended and is reaped here. Setting pid to -1 keeps stop from signalling a
        // process that is gone.
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            return false;
        }

        jack_status_t jackStatus {};
        // JackServerName makes the probe open the server by this explicit name rather than relying
        // on the environment.
        if (auto* probe = jack_client_open ("orv-probe", (jack_options_t) (JackNoStartServer | JackServerName),
                                            &jackStatus, name.toRawUTF8()))
        {
            jack_client_close (probe);
            return true;
        }

        juce::Thread::sleep (100);
    }

    return false;
}

void JackServer::stop() { endServerProcess (pid); }
} // namespace testutils
