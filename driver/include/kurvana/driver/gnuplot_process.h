// gnuplot_process.h: the gnuplot child process and the pipe to its standard input.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <kurvana/fd.h>

namespace kurvana::driver::detail {

/// When a gnuplot that ended by itself is started again (GnuplotProcess::restart()).
struct RestartPolicy {
  /// Least time from one start to the next, so that a gnuplot that ends at once is not started
  /// again at the cycle rate.
  std::chrono::milliseconds spacing{2000};
  /// A gnuplot that ends sooner than this after its start counts as ended at start.
  std::chrono::milliseconds quickEnd{1000};
  /// Restarts in a row, each of a gnuplot that ended at start, before restart() gives up.
  int maxQuickRestarts = 3;
};

/// One gnuplot child and the non-blocking pipe that feeds it command lines (see the Gotchas of
/// gnuplot_driver.h: no shell, close-on-exec, SIGPIPE, leading blank, trailing backslash,
/// queued writes, acknowledged frames, restarts and the bounded stop).
/// Failures are reported in the words of the Gnuplot operation that the caller used.
/// Never copied or moved: it owns a child process.
class GnuplotProcess {
 public:
  /// closed: never started or stopped; running: the child was started and has not been seen to
  /// end; ended: the child ended by itself and was reaped (the pipe is closed).
  enum class State { closed, running, ended };

  GnuplotProcess() = default;
  /// Stops a running child (stop()).
  ~GnuplotProcess() { stop(); }

  GnuplotProcess(const GnuplotProcess&) = delete;
  GnuplotProcess& operator=(const GnuplotProcess&) = delete;

  State state() const noexcept { return m_state; }
  /// True from a successful start() until stop(), also once the child has ended.
  bool isOpen() const noexcept { return m_state != State::closed; }

  /// Starts gnuplot with the words of `option` (split at runs of blanks, tabs and line feeds)
  /// as its arguments and sends `firstLine` as its first command line. Must be closed. The
  /// words and the line are kept for restart().
  /// @return true started; false with "Error in Gnuplot::initialize(): Cannot open gnuplot"
  ///         when the words, the pipe or the child could not be had (no child is left then).
  bool start(const std::string& option, const std::string& firstLine);

  /// Reaps a child that has ended (one line naming `operation`, see reapIfEnded()), then
  /// writes what still waits in the queue as far as the pipe takes it. Never waits.
  void poll(const char* operation);

  /// Queues the lines of `text` behind everything sent before and writes as much as the pipe
  /// takes; never waits. While kQueueLimit bytes or more still wait in the queue (gnuplot has
  /// stopped reading, e.g. in `pause mouse`), `text` is dropped instead, with "Error in
  /// Gnuplot::sendCommand(): gnuplot does not read its input, commands dropped" at the first of a
  /// run of drops and, once the queue has emptied again (or at stop() or the child's end), "Error
  /// in Gnuplot::sendCommand(): gnuplot did not read its input, N commands dropped". Sends nothing
  /// unless running.
  void send(const std::string& text);

  /// As send(), but only while there is room for a frame (frameRoom()): otherwise skipped, so that
  /// gnuplot never holds more frames than setFramesAhead() allows (one by default). The frame is
  /// the texts of `parts`, in order, each sent as send() sends a text, and then the acknowledgement
  /// line kAckLine (see the Gotchas of gnuplot_driver.h). Never dropped for a full queue (it is one
  /// frame at most).
  /// @return 0 sent; 1 skipped; 2 not sent: not running
  /// `ackLine`: a line of the driver's own that is the acknowledgement instead of kAckLine (it
  /// runs after the frame like any line, while the next frame may already be on its way).
  int sendFrame(std::initializer_list<const std::string*> parts,
                const std::string* ackLine = nullptr);

  /// True when running and gnuplot has carried out the last frame sent (or none was sent since
  /// the start): it has read the first byte of that frame's acknowledgement line, which it reads
  /// only once the lines before it have run. One ioctl(); never waits.
  bool frameDone() const noexcept;
  /// True when running and a frame sent has not been carried out yet: gnuplot is drawing it (or
  /// has yet to). One ioctl(); never waits.
  bool frameInFlight() const noexcept;
  /// How many frames may be in gnuplot's hands at once: 1 (the default: a frame is sent once the
  /// one before is done), or 2 (the next one waits in the pipe while gnuplot draws one, and starts
  /// the moment that ends). Takes effect with the next frame.
  void setFramesAhead(int frames) noexcept { m_framesAhead = frames < 2 ? 1 : 2; }
  /// True when running and fewer frames than setFramesAhead() are in gnuplot's hands, so that
  /// sendFrame() would send. With one ahead, frameDone(). One ioctl(); never waits.
  bool frameRoom() const noexcept;
  /// Frames sent to this child since its start, and how many of them gnuplot has carried out
  /// (one ioctl()): frame n (counted from 1) is done once framesDone() >= n.
  std::uint64_t framesSent() const noexcept { return m_framesSent; }
  /// Frames sent and not carried out yet (one ioctl()); 0 unless running.
  int framesInFlight() const noexcept { return m_state == State::running ? inFlight(taken()) : 0; }
  std::uint64_t framesDone() const noexcept;

  /// Bytes in the queue that the pipe has not taken yet.
  std::size_t queuedBytes() const noexcept { return queued(); }
  /// Writes from the queue what the pipe takes now, when running. Never waits.
  void flushQueue() {
    if (m_state == State::running) flush();
  }
  /// The write end of the pipe while running, else -1: to wait for room with poll().
  int pipeFd() const noexcept { return m_state == State::running ? m_pipe.get() : -1; }
  /// True when the pipe holds one buffer only, so that poll() reports it writable (POLLOUT)
  /// exactly once gnuplot has read everything in it: a wake-up for the end of each frame. Where
  /// the pipe cannot be made so small, POLLOUT means only that there is room.
  bool wakesWhenRead() const noexcept { return m_oneBuffer; }
  /// How many children were started so far (start() and restart()): what a gnuplot was told
  /// before is lost when this changes.
  std::uint64_t starts() const noexcept { return m_starts; }

  /// The line that follows every frame: an empty command line, as gnuplot gets it.
  static constexpr const char* kAckLine = " \n";

  /// Starts the child again, with the words and first line of start(), after it ended by itself.
  /// One that ended after a line that makes gnuplot exit (exit, quit) was sent to it is started
  /// again only `onRequest`; any other only once `policy.spacing` has passed since its last start,
  /// and not after it ended at start (see RestartPolicy) more than `policy.maxQuickRestarts`
  /// times in a row.
  /// @return 0 started again; 1 not ended (running or closed); 2 not now (too soon, not on
  ///         request, or given up before); 3 given up now (from now on 2, until stop());
  ///         4 the child could not be started ("Error in Gnuplot::restart(): Cannot open
  ///         gnuplot"; counts as an end at start)
  int restart(bool onRequest);

  /// Gives what still waits one more bounded wait (setSendWait(), from the last progress), closes
  /// the pipe, waits (bounded) for the child to exit, stops it with SIGTERM, then SIGKILL, if it
  /// does not, and reaps it. Harmless when closed. Afterwards closed.
  void stop() noexcept;

  /// One more "NAME=value" for the environment of the children started from now on, unless the
  /// environment already has NAME (the user's own setting stays); empty for none.
  void setExtraEnvironment(std::string entry) { m_extraEnvironment = std::move(entry); }

  void setExitWait(std::chrono::milliseconds wait) noexcept { m_exitWait = wait; }
  void setSendWait(std::chrono::milliseconds wait) noexcept { m_sendWait = wait; }
  void setRestartPolicy(const RestartPolicy& policy) noexcept { m_policy = policy; }
  const RestartPolicy& restartPolicy() const noexcept { return m_policy; }

  /// Bytes that may wait in the queue before send() drops texts: far more than any gnuplot that
  /// still reads leaves there, far less than would strain memory.
  static constexpr std::size_t kQueueLimit = std::size_t(1) << 20;

 private:
  using Clock = std::chrono::steady_clock;

  /// Starts the child with m_words and queues m_firstLine; on failure reports "Cannot open
  /// gnuplot" in the words of Gnuplot::`operation`().
  bool spawn(const char* operation);
  /// Appends the lines of `text` to the queue (leading blank, datablock and backslash rules);
  /// false when memory ran out (the queue and the datablock state are then as before).
  bool queue(const std::string& text);
  /// Appends `line` as it goes to gnuplot to the queue; `last`: the last line of its text.
  void appendLine(const char* line, std::size_t length, bool last);
  /// Writes from the queue what the pipe takes now.
  void flush();
  /// Bytes in the queue, not yet taken by the pipe.
  std::size_t queued() const noexcept { return m_pending.size() - m_pendingHead; }
  void clearQueue() noexcept;
  /// flush(), waiting at most `wait` from the last progress for room; true once all went out.
  bool drain(std::chrono::milliseconds wait);
  /// Bytes gnuplot has read off the pipe since the start.
  std::uint64_t taken() const noexcept;
  /// Frames sent and not carried out, when gnuplot has read `taken` bytes.
  int inFlight(std::uint64_t taken) const noexcept;
  /// When running: reaps the child if it has ended, with "Error in Gnuplot::`operation`():
  /// gnuplot ended (exit status N)" (or "(killed by signal N)"), and closes the pipe. One that
  /// exited after an exit or quit line was sent is said plainly: "gnuplot ended as asked
  /// (quit)" ("(exit)", or "(exit status N)" for a gnuplot exit status).
  /// @return true when ended
  bool reapIfEnded(const char* operation);
  void reportDropped() noexcept;
  /// Stops and reaps m_child within the exit wait and the stop actions.
  void reapChild() noexcept;

  State m_state = State::closed;
  /// Write end of the pipe to gnuplot, non-blocking; open while running.
  UniqueFd m_pipe;
  /// The running gnuplot, or -1.
  pid_t m_child = -1;
  Clock::time_point m_startTime{};
  /// gnuplot's arguments and its first line, kept for restart().
  std::vector<std::string> m_words;
  std::string m_extraEnvironment;
  std::string m_firstLine;
  /// While inside a datablock: the word that ends it; empty otherwise.
  std::string m_datablockEnd;
  /// The queue: bytes for gnuplot, in order; those before m_pendingHead went out already.
  std::string m_pending;
  std::size_t m_pendingHead = 0;
  /// Bytes the pipe has taken since the start.
  std::uint64_t m_written = 0;
  /// The pipe was shrunk to one buffer (see wakesWhenRead()).
  bool m_oneBuffer = false;
  std::uint64_t m_starts = 0;
  /// Position in the byte stream of the first byte of the last frame's acknowledgement line, and
  /// of the frame's before it; 0 for none.
  std::uint64_t m_ackAt = 0;
  std::uint64_t m_prevAckAt = 0;
  std::uint64_t m_framesSent = 0;
  int m_framesAhead = 1;
  /// Positions just after each send() text that is not yet wholly in the pipe, in order.
  std::deque<std::uint64_t> m_commandEnds;
  /// send() texts dropped since the queue was last empty.
  std::size_t m_dropped = 0;
  /// "exit" or "quit" once a line that makes gnuplot exit was sent to this child; else null.
  const char* m_quitSent = nullptr;
  /// The child ended after such a line.
  bool m_endedOnPurpose = false;
  /// Ends at start in a row (see RestartPolicy).
  int m_quickEnds = 0;
  bool m_gaveUp = false;
  RestartPolicy m_policy;
  /// How long stop() waits for gnuplot to exit by itself.
  std::chrono::milliseconds m_exitWait{3000};
  /// How long stop() waits for room for what is still queued, counted from the last progress.
  std::chrono::milliseconds m_sendWait{1000};
};

}  // namespace kurvana::driver::detail
