// The watchdog companion: keeps the host's latest complete snapshot and hands it to a recovery instance
// when the host dies.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

#include "meteocore/runtime/LocalSocket.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/WDController.h"
#include "meteocore/runtime/WDProtocol.h"

namespace qm {

namespace {

// Counted from the moment HostGone spawns the recovery instance; if the hand-over has not finished
// by then, Run leaves its loop and the records are never sent.
constexpr auto kHandoverWindow = std::chrono::milliseconds(20000);
constexpr auto kSendTimeout = std::chrono::milliseconds(5000);

// A descriptor that becomes readable when the process ends; -1 where the kernel has none.
int OpenPidFd(int64_t pid) {
#ifdef SYS_pidfd_open
    // The raw call gives -1 both on failure and where the kernel lacks it, so Run treats any
    // negative value alike and falls back to probing with kill.
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    return -1;
#endif
}

// Records arrive from the host into staged_, a finished snapshot moves them to rpr_, and once the
// host is gone rpr_ is served to the recovery instance that asks for it.
class TWDDataRecHolder {
  public:
    TWDDataRecHolder(int64_t hostPid, std::vector<std::string> passOn, std::filesystem::path exe)
        : hostPid_(hostPid), passOn_(std::move(passOn)), exe_(std::move(exe)) {}

    int Run() {
        // Signal 0 only tests that the process exists; a missing or unparsable -HostWnd (-1 from
        // SwitchAsId) or an already dead host ends the companion at once.
        if (hostPid_ <= 0 || ::kill(static_cast<pid_t>(hostPid_), 0) != 0) return 0;
        const int pidfd = OpenPidFd(hostPid_);
        // Named after the companion's own pid: the host connects to that id, and HostGone passes
        // the same id on as -WDID.
        LocalSocketListener listener(WatchdogSocketName(::getpid()));
        // The host may have died between the check above and the descriptor.
        if (pidfd < 0 && ::kill(static_cast<pid_t>(hostPid_), 0) != 0) HostGone();
        // The poll set is rebuilt on every turn because host_, instance_ and the pidfd watch come
        // and go.
        for (;;) {
            if (done_) break;
            std::vector<pollfd> fds;
            fds.push_back({listener.Fd(), POLLIN, 0});
            if (host_) fds.push_back({host_->Fd(), POLLIN, 0});
            if (instance_) fds.push_back({instance_->Fd(), POLLIN, 0});
            const bool watchPid = pidfd >= 0 && !hostGone_;
            // Pushed last, so fds.back() below is the pidfd exactly when watchPid is true.
            if (watchPid) fds.push_back({pidfd, POLLIN, 0});
            int timeout = 1000;
            if (hostGone_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    handoverDeadline_ - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                // Capped at one second: 20000 ms left gives a 1000 ms poll, 300 ms left gives 300.
                timeout = static_cast<int>(std::min<int64_t>(left.count(), 1000));
            } else if (pidfd < 0) {
                timeout = 10;  // no process descriptor: look at the host often
            }
            ::poll(fds.data(), fds.size(), timeout);
            // Runs regardless of revents; the zero-timeout Receive returns Timeout at once when
            // nothing is queued.
            if (host_) ReadHost();
            if (done_) break;
            // Readable means the host has ended; draining first keeps a snapshot completed in its
            // last moments before HostGone spawns the recovery instance.
            if (watchPid && (fds.back().revents & POLLIN) != 0) {
                DrainHost();
                HostGone();
            }
            if (!hostGone_ && pidfd < 0 && ::kill(static_cast<pid_t>(hostPid_), 0) != 0) {
                DrainHost();
                HostGone();
            }
            // Comes after the death checks, so a connection arriving in the same turn as the
            // host's end is already taken as the recovery instance.
            if ((fds[0].revents & POLLIN) != 0) AcceptOne(listener);
            if (instance_) ReadInstance();
        }
        if (pidfd >= 0) ::close(pidfd);
        return 0;
    }

  private:
    void AcceptOne(LocalSocketListener& listener) {
        auto conn = listener.Accept(std::chrono::milliseconds(0));
        if (!conn) return;
        // The host is recognised by the peer's process id; any other connection is dropped when
        // conn goes out of scope.
        if (!host_ && !hostGone_ && conn->Peer().pid == hostPid_)
            host_ = std::move(conn);
        else if (hostGone_ && !instance_)
            instance_ = std::move(conn);
        // Anyone else (or a second instance) gets nothing.
    }

    // Only kWdSnapshotDone moves staged records into rpr_; other ids, including the announcement,
    // are ignored.
    void Handle(const TWdMessage& m) {
        if (m.Id == kWdKeepRecord) {
            TRecordData r = ParseWdRecord(m.Payload);
            PutRecord(staged_, r.Name, std::move(r.Data));
        } else if (m.Id == kWdSnapshotDone) {
            // Only whole snapshots are kept: a host dying mid-snapshot leaves the previous one.
            for (TRecordData& r : staged_) PutRecord(rpr_, r.Name, std::move(r.Data));
            staged_.clear();
        } else if (m.Id == kWdNormalExit) {
            normalExit_ = true;
        }
    }

    void ReadHost() {
        for (;;) {
            Frame f;
            const auto res = host_->Receive(f, std::chrono::milliseconds(0), kWdMaxFrame);
            if (res == LocalSocketConnection::Result::Timeout) return;
            if (res == LocalSocketConnection::Result::Closed) {
                // A closed stream counts as the host's death; after kWdNormalExit, HostGone ends
                // the companion instead of starting a recovery.
                host_.reset();
                HostGone();
                return;
            }
            try {
                Handle(ParseWdFrame(f));
            } catch (const std::exception&) {
                // A malformed frame is ignored; the next snapshot replaces everything anyway.
            }
        }
    }

    // Everything the host wrote before it ended, so its last snapshot is not lost.
    void DrainHost() {
        if (host_) ReadHost();
    }

    // Reached from the stream's close, the pidfd and the kill probe, possibly more than once; the
    // guard makes every later call do nothing.
    void HostGone() {
        if (hostGone_) return;
        hostGone_ = true;
        host_.reset();
        if (normalExit_) {
            done_ = true;
            return;
        }
        // TWDController's constructor reads "-RECOVERY -WDID <this pid>" to connect back here; the
        // host's own parameters follow.
        std::vector<std::string> args{"-RECOVERY", "-WDID", std::to_string(::getpid())};
        args.insert(args.end(), passOn_.begin(), passOn_.end());
        const int pid = SpawnProgram(exe_, args);
        WorkLog("Work::Watchdog: host " + std::to_string(hostPid_) + " vanished; recovery instance " +
                std::to_string(pid) + " started");
        handoverDeadline_ = std::chrono::steady_clock::now() + kHandoverWindow;
        if (pid <= 0) done_ = true;
    }

    // The instance sends only small control frames, hence the 4096-byte limit.
    void ReadInstance() {
        for (;;) {
            Frame f;
            const auto res = instance_->Receive(f, std::chrono::milliseconds(0), 4096);
            if (res == LocalSocketConnection::Result::Timeout) return;
            if (res == LocalSocketConnection::Result::Closed) {
                instance_.reset();
                return;
            }
            TWdMessage m;
            try {
                m = ParseWdFrame(f);
            } catch (const std::exception&) {
                continue;
            }
            if (m.Id == kWdSendAll) {
                Sendreciverydata();
                return;
            }
        }
    }

    // Stops at the first failed send, still sends kWdAllSent, and ends the companion either way.
    void Sendreciverydata() {
        for (const TRecordData& r : rpr_)
            if (!r.Data.empty() && !instance_->Send(WdRecordFrame(kWdKeptRecord, r), kSendTimeout)) break;
        instance_->Send(WdFrame(kWdAllSent), kSendTimeout);
        done_ = true;  // rdatasended
    }

    int64_t hostPid_;
    std::vector<std::string> passOn_;
    std::filesystem::path exe_;
    std::unique_ptr<LocalSocketConnection> host_;
    std::unique_ptr<LocalSocketConnection> instance_;
    std::vector<TRecordData> rpr_;
    std::vector<TRecordData> staged_;
    bool normalExit_ = false;
    bool hostGone_ = false;
    bool done_ = false;
    std::chrono::steady_clock::time_point handoverDeadline_{};
};

}  // namespace

// Scanning starts after the program and stops at "--": {"prog","-HostWnd","123","--","-x"} gives
// host 123 and passOn {"-x"}.
int RunWatchdogCompanion(const std::vector<std::string>& commandLine,
                         const std::filesystem::path& executable) {
    int64_t hostPid = -1;
    std::vector<std::string> passOn;
    for (size_t i = 1; i < commandLine.size(); ++i) {
        if (commandLine[i] == "--") {
            passOn.assign(commandLine.begin() + static_cast<std::ptrdiff_t>(i) + 1, commandLine.end());
            break;
        }
        if (commandLine[i] == "-HostWnd" && i + 1 < commandLine.size())
            hostPid = SwitchAsId(commandLine[i + 1]);
    }
    // Ignored so that writing to a peer that has gone fails inside the send instead of ending the
    // companion.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        TWDDataRecHolder holder(hostPid, std::move(passOn), executable);
        return holder.Run();
    } catch (const std::exception& e) {
        WorkLog(std::string("Work::Watchdog companion error: ") + e.what());
        return 1;
    }
}

}  // namespace qm
