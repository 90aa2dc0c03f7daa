// gnuplot_driver.h: the driver of one gnuplot child process and of the data files it plots.
//
// Gotchas:
// - No shell. gnuplot is started with posix_spawnp() from the search path; the option text is split
//   into words at runs of blanks, tabs and line feeds, each word one argument. Quotes, `$`, `;` and
//   the like reach gnuplot as ordinary characters.
// - Close-on-exec. The pipe's write end and every data-file descriptor are opened with O_CLOEXEC.
//   With several drivers in one process, a second gnuplot that inherited the first one's write end
//   would keep the first gnuplot's input open, so the first would never see end-of-input.
// - SIGPIPE. A gnuplot that ended by itself (a "quit" command, a crash) leaves a pipe nobody reads.
//   Each write to it, and the final flush in finalize(), runs with SIGPIPE blocked on the calling
//   thread; a SIGPIPE that the write raised is consumed with sigtimedwait() before the old mask is
//   restored (one that was already pending stays pending). The write simply fails and is not
//   reported. Hosts need do nothing: no process-wide SIG_IGN is required, and none is installed.
// - Bounded stop. finalize() closes the pipe and waits for gnuplot to exit (3 s by default, see
//   setExitWait()); a gnuplot that is still running then (a pending `pause mouse` never returns)
//   gets SIGTERM, then SIGKILL after 1 s, and is always reaped: no zombie, no hang. Having to stop
//   it is reported as one line: "Error in Gnuplot::finalize(): gnuplot did not exit at end of
//   input, stopping it".
// - Lazy reads. gnuplot reads a data file whenever a command names it (a replot, a mouse zoom),
//   long after the command was sent. So files live until deleteData()/finalize(), and setData()
//   writes a temporary file beside the data file and renames it over the path: a reader sees the
//   old content or the new one, whole, never a torn file.
// - Leading blank. Every line sent to gnuplot starts with one blank, "set terminal x11" included.
//   gnuplot 5.4's x11 terminal, once its viewer died or a plot could not open the display, drops
//   the first byte of every other command line it reads ("quit" arrives as "uit"); gnuplot ignores
//   a leading blank. The lines of a datablock (after `$name << WORD`, up to and including the line
//   that starts with WORD) go out unchanged: gnuplot reads them raw, and " WORD" would not end it.
// - Trailing backslash. gnuplot joins a command line that ends in a backslash (or a backslash and
//   a carriage return) with the next line it reads, which would be the next command. So the last
//   line of each text, when it ends so, gets one blank after it: gnuplot then reports the stray
//   backslash on that line alone. Lines inside one text, and datablock lines (which gnuplot never
//   joins), go out unchanged.
// - Queued writes. The pipe's write end is non-blocking and no send ever waits for gnuplot: what
//   the pipe (one page, see Frames that follow gnuplot) does not take at once waits, in order and
//   never torn, in a queue that every later send and poll(), and the driver's frame thread as
//   soon as gnuplot has read the page, write on from. Only a gnuplot that stops reading for good
//   (a pending `pause mouse` does) lets the queue reach kQueueLimit (1 MiB); commands are then
//   dropped whole, with one line "Error in Gnuplot::sendCommand(): gnuplot does not read its
//   input, commands dropped" and, once the queue has emptied again or at the end, one line
//   "Error in Gnuplot::sendCommand(): gnuplot did not read its input, N commands dropped".
//   finalize() gives what still waits a bounded wait (setSendWait(), 1 s from the last byte
//   gnuplot took).
// - Acknowledged frames. Every periodic command (a frame) is followed by one line of its own: an
//   empty command line, " " and a line feed (kAckLine), the only byte the driver adds to what it
//   sent before. gnuplot reads its input one byte at a time and reads the next line only once it
//   has run the line before, so once the first byte of that line has left the pipe (FIONREAD on
//   the pipe counts the bytes still unread), every line of the frame has been carried out: an
//   error inside it included, since the line is a line of its own. That is the
//   acknowledgement; a stand-in for gnuplot gives it by reading on after it has handled a frame.
//   sendPeriodicCommand() sends the next frame only then, else skips it: gnuplot never holds more
//   than one frame (with a frame ahead, one more waits; see below), and a command sent with
//   sendCommand() waits at most for the frame being drawn. Nothing can go unacknowledged
//   while gnuplot still reads, so there is no fall-back: a reader that took its input in blocks
//   would acknowledge early, and pacing would then rest on the bytes it took, as it did before
//   frames were acknowledged.
// - Frames that follow gnuplot (queueFrame()). The pipe is shrunk to one buffer of one page, so
//   that a wait for room in it ends when gnuplot has read everything it was sent: after a frame,
//   the moment it reads the acknowledgement line. A frame queued while gnuplot draws is sent by
//   a thread of the driver's own at that moment (once a staged batch being written is done),
//   not at the caller's next cycle; the same thread writes on what waits in the queue as soon as
//   gnuplot has read the page before it. The bytes gnuplot gets are the same, only sooner.
// - Frames for a viewer (setFrameSink()). Each frame is also drawn with kFrameTerminal into one
//   of two files in a private temporary folder, by turns, and the file's bytes, once the frame is
//   acknowledged, go to the sink while gnuplot draws the next frame into the other file. With a
//   display the second drawing is made only while the sink says someone watches, and the frame
//   file is closed with "set output" before the acknowledgement line. Without one, gnuplot
//   defines three macros at the start (`kurvana_f0`, `kurvana_f1`: open frame file 0 or 1 and
//   run the user's text; `kurvana_e`: "set output '/dev/null'"), and a frame is the two lines
//   " @kurvana_fN" and " @kurvana_e", the second its acknowledgement (gnuplot has written the whole
//   frame out when the plot ends, and closes the file while the next frame is on its way): gnuplot
//   reads its pipe one byte at a time, and the text written out each frame would cost it a tenth
//   of a small frame. A text of one line goes into the macros (defined anew when it changes); one
//   of several lines, with a `@` or a `''`, or ending in a backslash runs from a script file in the
//   folder (`load`).
// - A frame ahead (setFramesAhead(2), no display). gnuplot waits on its pipe between frames
//   otherwise, for the driver to hear the end of one and send the next: a tenth of a small frame
//   here. With a frame ahead the next frame is sent while gnuplot draws one, and starts the moment
//   that one ends. The pipe then says nothing of a frame's end (it is not empty), so `kurvana_e`
//   sets the output to an idle file in the folder instead of /dev/null, and the frame thread
//   hears gnuplot open it (inotify, IN_OPEN): the frame before is whole, whatever output the
//   user's text set meanwhile; how many frames are done still comes from the bytes gnuplot has
//   read. Frames take three files by turns (one being read, one drawn, one waiting), and each
//   file has a script of its own that opens it and runs the text (`kurvana_fN` loads it), so that
//   a frame waiting in the pipe keeps the text it was sent with. A Command text sent while a frame
//   waits ahead waits only for the frame being drawn: the script of the one ahead is emptied
//   first (it then draws nothing; if gnuplot has just begun it, it is the frame being drawn), and
//   its text is queued again, behind the Command text.
// - Restarts. A gnuplot that ended by itself (killed, a quit command, a bad option) is noticed
//   without waiting at each send and each poll(): one line "Error in Gnuplot::OPERATION():
//   gnuplot ended (exit status N)" or "(killed by signal N)" (after an exit or quit command sent
//   to it, plainly "gnuplot ended as asked (quit)"), the pipe is closed and the child reaped.
//   Sends then do nothing until restart() starts gnuplot again with the option and the first
//   line of initialize(); the data files stay as they are throughout.
//
// Where: the child and its pipe in gnuplot_process.cpp, the data files in data_files.cpp (numbers
// in number_format.cpp, histories of samples in sample_history.cpp), the alias conversion in
// alias_conversion.cpp.
//
// Threads: one Gnuplot is used by one thread at a time (besides its own frame and writer threads,
// which it keeps in step). Different objects may be used concurrently.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <kurvana/wake_pipe.h>

#include <kurvana/driver/data_files.h>
#include <kurvana/driver/gnuplot_process.h>
#include <kurvana/driver/sample_history.h>

/// Drives one gnuplot child process and owns the data files it reads.
///
/// Two states: closed (no child) and open (child started by initialize()). The data-file list is
/// independent of that state, but finalize() (and so a repeated initialize() and the destructor)
/// removes every data file. Never copied or moved: it owns a child process and files on the disk.
class Gnuplot {
 public:
  /// `dir` is the data-file directory prefix, used verbatim (it carries its own trailing "/").
  explicit Gnuplot(const std::string& dir);
  /// Stops a running gnuplot and removes all data files (finalize()).
  ~Gnuplot();

  Gnuplot(const Gnuplot&) = delete;
  Gnuplot& operator=(const Gnuplot&) = delete;
  Gnuplot(Gnuplot&&) = delete;
  Gnuplot& operator=(Gnuplot&&) = delete;

  /// Starts gnuplot with no arguments and sends "set terminal x11".
  /// If already open, warns and runs finalize() first (data files are removed).
  /// @return 0 started; 1 the pipe or the child could not be created (gnuplot not on the search
  ///         path included), with "Error in Gnuplot::initialize(): Cannot open gnuplot".
  int initialize();
  /// As initialize(), with the words of `option` (split at runs of blanks, tabs and line feeds)
  /// as gnuplot's arguments. An option without words gives no arguments.
  int initialize(const std::string& option);

  /// Closes the pipe, waits (bounded) for gnuplot to exit, stops it if it does not, reaps it,
  /// and removes every data file, last first. Harmless when closed. @return always 0.
  int finalize();

  /// Sends `text` and one line feed to gnuplot, behind everything sent before, without waiting
  /// (see Queued writes). A line feed inside `text` ends one command line and starts the next.
  /// Each line gets the leading blank and the last one the backslash guard described above.
  /// When closed, writes "Error in Gnuplot::sendCommand(): Gnuplot not opened" and sends nothing;
  /// once gnuplot has ended, sends nothing (its end was reported once).
  void sendCommand(const std::string& text);

  /// Sends `text` as sendCommand() does, followed by the acknowledgement line, if gnuplot has
  /// carried out the previous text sent this way; otherwise skips it (see Acknowledged frames).
  /// With a frame sink, first hands the frame just acknowledged to it.
  /// @return 0 sent; 1 skipped, the previous one is not done; 2 not sent: closed ("Error in
  ///         Gnuplot::sendCommand(): Gnuplot not opened") or gnuplot has ended
  int sendPeriodicCommand(const std::string& text);

  /// Sends `text` as the next frame: now, as sendPeriodicCommand() does, when gnuplot has carried
  /// out the last frame and no staged batch is being written; otherwise the driver's frame
  /// thread sends it the moment gnuplot has (see Frames that follow gnuplot), after the batch.
  /// A later queueFrame() or sendPeriodicCommand() before it went out takes its place.
  /// @return 0 sent now; 1 queued; 2 as sendPeriodicCommand()
  int queueFrame(const std::string& text);

  /// True while a frame that queueFrame() queued has not gone out yet.
  bool frameQueued() const;

  /// True when gnuplot draws a frame that, going by the last frames and batches, will take
  /// longer than writing a staged batch would: a batch staged now is likely in that frame's
  /// successor, sent the moment it is done. False while nothing is known yet.
  bool stageFits() const;

  /// True when sendPeriodicCommand() would send now: gnuplot runs and has carried out the last
  /// frame (with a frame ahead, the one before the last: it may still draw one). One ioctl(),
  /// never waits: a caller may ask it each cycle before it prepares a frame (writes data files)
  /// that would otherwise be skipped.
  bool frameWanted() const;
  /// True while gnuplot runs and has not yet carried out the last frame: it is drawing, and reads
  /// the data files the frame names at a time of its own. One ioctl(), never waits.
  bool drawing() const;

  /// Opt-in before initialize(): every frame (periodic command) is also drawn for a viewer, and
  /// `sink` gets the complete bytes of each acknowledged frame (never a half-written one), on the
  /// thread that calls the driver or on the driver's frame thread, one frame at a time. `viewOnly`:
  /// there is no display; the frame terminal replaces x11 (gnuplot then prints no "unable to open
  /// display"). `watched` (optional; with a display only): asked before each frame, false while
  /// nobody looks at the viewer, and the frame is then drawn once, for the window alone, at no cost
  /// beyond the question.
  void setFrameSink(std::function<void(std::string&& frame)> sink, bool viewOnly,
                    std::function<bool()> watched = {});
  /// Opt-in before initialize(), with a sink and no display: `frames` (1, the default, or 2) may
  /// be in gnuplot's hands at once. With 2, the next frame waits in gnuplot's pipe while it draws
  /// one and starts the moment that one ends, so that gnuplot never waits for the driver between
  /// frames; frameWanted() is then true while gnuplot draws one frame. A frame reads the data
  /// files when gnuplot starts it: a setData() after it was sent may show in it. A frame whose
  /// successor is done too is not handed to the sink (the newer one is). Where the driver cannot
  /// hear the end of each frame (no inotify), one frame.
  void setFramesAhead(int frames) { m_framesAhead = frames < 2 ? 1 : 2; }
  /// Opt-in before initialize(): gnuplot starts with kAllocatorTunables in its environment
  /// (unless the environment sets GLIBC_TUNABLES already), and so do the programs its `system`
  /// runs. glibc otherwise maps the points of each plot of more than about 1,000 points anew
  /// every frame and unmaps them after it (their array grows past its mapping threshold, and
  /// shrinks below it before it is freed, so the threshold never rises): a seventh of a frame of
  /// 1,300 points here. With them the arrays stay in the heap up to 4 MiB, and up to 8 MiB of
  /// freed heap is kept.
  void setAllocatorTuned(bool tuned) { m_allocatorTuned = tuned; }
  static constexpr const char* kAllocatorTunables =
      "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4194304:glibc.malloc.trim_threshold=8388608";
  /// The private folder frames are drawn into while gnuplot runs with a sink (created by
  /// initialize(), removed by finalize()); empty otherwise. The first of $XDG_RUNTIME_DIR,
  /// /dev/shm and $TMPDIR (or /tmp) that takes a new folder.
  const std::string& frameFolder() const noexcept { return m_frameFolder; }

  /// The terminal of frames for a viewer: gnuplot's canvas terminal, each frame one JavaScript
  /// function `kurvana_frame()` that draws onto the page's <canvas id="kurvana_frame"> of 800 x 500
  /// pixels, with gnuplot's mouse support. The page loads gnuplot's canvastext.js,
  /// gnuplot_common.js and gnuplot_mouse.js (Debian: /usr/share/gnuplot/gnuplot/5.4/js).
  static constexpr const char* kFrameTerminal =
      "set terminal canvas size 800,500 name 'kurvana_frame' mousing";
  /// The line that follows every periodic command (see Acknowledged frames).
  static constexpr const char* kAckLine = kurvana::driver::detail::GnuplotProcess::kAckLine;

  /// Notices a gnuplot that has ended (one line, see Restarts) and writes on what waits in the
  /// queue, without waiting; with a frame sink, hands it a frame just acknowledged. For a caller
  /// that sends now and then, once a cycle. Harmless when closed.
  void poll();

  /// The results of restart().
  enum RestartResult {
    kRestarted = 0,     ///< gnuplot started again and got "set terminal x11"
    kNotEnded = 1,      ///< gnuplot runs, or the driver is closed: nothing to do
    kNotNow = 2,        ///< too soon after the last start, not on request, or given up before
    kGivenUp = 3,       ///< given up now: gnuplot ended at start too often in a row
    kCannotRestart = 4  ///< "Error in Gnuplot::restart(): Cannot open gnuplot"
  };
  using RestartPolicy = kurvana::driver::detail::RestartPolicy;
  /// Bytes that may wait in the queue before sendCommand() drops commands (see Queued writes).
  static constexpr std::size_t kQueueLimit = kurvana::driver::detail::GnuplotProcess::kQueueLimit;

  /// Starts gnuplot again after it ended by itself, with the option of initialize(), and sends
  /// "set terminal x11"; the data files stay. A gnuplot that ended after an exit or quit command
  /// was sent to it is started again only `onRequest` (for a command of the user's); any other
  /// once the policy's spacing (2 s) has passed since its last start, and after ending within
  /// the policy's quickEnd (1 s) of each start only maxQuickRestarts (3) times in a row: then
  /// kGivenUp, once, and kNotNow until the next initialize().
  int restart(bool onRequest);
  void setRestartPolicy(const RestartPolicy& policy) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_process.setRestartPolicy(policy);
  }
  const RestartPolicy& restartPolicy() const { return m_process.restartPolicy(); }

  /// Creates an empty data file m_dataDirectory + `prefix` + six characters chosen by mkstemp,
  /// mode 0600, and appends its path to the list.
  /// @return 0 created and listed; 1 out of memory; 2 the file could not be created ("Cannot open
  ///         file"); 3 closing the new file failed ("Close failed"). Nothing is left on the disk
  ///         and the list is unchanged unless the result is 0.
  int addData(const std::string& prefix);

  /// Removes the file at position `index` and its list entry; later entries move down by one.
  /// A file that cannot be removed is reported by perror("cannot delete data"), and the entry is
  /// removed all the same. @return 0 entry removed; 1 no such position.
  int deleteData(std::uint32_t index);
  /// Removes the first entry whose path equals `name` (exact), as deleteData(index).
  /// @return 0 entry removed; 1 no entry with that path.
  int deleteData(const std::string& name);

  /// Rewrites data file `index` with `values`, `columns` per line (below 1 counts as 1): each value
  /// followed by one blank, a line feed after every `columns`-th value. Integers in plain
  /// decimal; floats and doubles as the shortest text that reads back as the same float or
  /// double (number_format.h gives the notation). The new content goes to a temporary file
  /// beside the data file that then takes its place (a file deleted behind the driver's back is
  /// so created again). A temporary file that cannot be removed at once (the directory's write
  /// permission taken away meanwhile) is tried again after later rewrites and at finalize(),
  /// which names each one that still cannot be removed: "Error in Gnuplot::finalize(): Cannot
  /// remove PATH: REASON".
  /// @return 0 written; 1 no such position ("Error in Gnuplot::getData(): Invaled argument");
  ///         2 the file could not be written ("Error in Gnuplot::getData(): Cannot open file"),
  ///         the old content stays.
  int setData(std::uint32_t index, const std::vector<std::int32_t>& values, std::int32_t columns);
  int setData(std::uint32_t index, const std::vector<float>& values, std::int32_t columns);
  int setData(std::uint32_t index, const std::vector<double>& values, std::int32_t columns);
  /// As above, with the text of `history` as the new content (SampleHistory::text()).
  int setData(std::uint32_t index, const SampleHistory& history);

  /// Staged writes, for a caller that must not wait for the disk while gnuplot draws:
  /// stageData() copies the new content of data file `index` (the same as setData() would write)
  /// into a batch and writes nothing; writeStaged() hands the batch to a writer thread of the
  /// driver's own, which replaces each file as setData() does (a reader sees the old content or
  /// the new, never a mix) and formats values there. It keeps each old content open for a few
  /// milliseconds (at most 16 at once), so that a gnuplot still reading one does not free it when
  /// it closes it (on ext4 a tenth of a small frame); finalize() lets go of them. Only one batch is
  /// written at a time, so files are replaced in the order their contents were staged. stageData:
  /// the results of setData() for a bad position or no memory; 0 staged.
  int stageData(std::uint32_t index, const std::vector<std::int32_t>& values,
                std::int32_t columns) {
    return m_dataFiles.stage(index, values, columns);
  }
  int stageData(std::uint32_t index, const std::vector<float>& values, std::int32_t columns) {
    return m_dataFiles.stage(index, values, columns);
  }
  int stageData(std::uint32_t index, const std::vector<double>& values, std::int32_t columns) {
    return m_dataFiles.stage(index, values, columns);
  }
  int stageData(std::uint32_t index, const SampleHistory& history) {
    return m_dataFiles.stage(index, history);
  }
  /// Starts writing the staged batch; false (the batch stays) while the one before is written.
  bool writeStaged() { return m_dataFiles.writeStaged(); }
  /// True while the writer thread writes a batch. setData() meanwhile could be overtaken by an
  /// older staged content: call settleData() first.
  bool writingStaged() const { return m_dataFiles.writingStaged(); }
  /// True once for each batch written since the last call; a file that could not be written
  /// is then reported as by setData() (its old content stays).
  bool stagedWritten() { return m_dataFiles.takeWritten(); }
  /// Waits until the batch being written is done.
  void settleData() { m_dataFiles.settle(); }

  /// @return the path at `index`, valid until the list changes; or nullptr with
  ///         "Error in Gnuplot::getDataFilename(): Invaled argument".
  const char* getDataFilename(std::uint32_t index) const;

  /// How long finalize() waits for gnuplot to exit by itself before stopping it (default 3 s).
  void setExitWait(std::chrono::milliseconds wait) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_process.setExitWait(wait);
  }
  /// How long finalize() waits for gnuplot to take what is still queued, counted from the last
  /// byte it took (default 1 s).
  void setSendWait(std::chrono::milliseconds wait) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_process.setSendWait(wait);
  }

 private:
  using Clock = std::chrono::steady_clock;

  int start(const std::string& option);
  /// Sends the frame `text` if gnuplot has carried out the last one (m_lock held); a frame that
  /// it finished meanwhile becomes the one the sink gets next, and `taken` says so.
  int sendFrameLocked(const std::string& text, bool& taken);
  /// With m_lock held: when the frame sent last is finished, makes its file the one to read.
  bool takeFinishedFrame();
  /// Makes the script or the frame macros hold `text` for the next frame (m_lock held).
  void prepareFrameText(const std::string& text);
  /// With a frame ahead: the script that the frame drawn into file `file` runs.
  std::string scriptOf(int file) const;
  /// With a frame ahead waiting in the pipe: empties its script and queues its text again, so
  /// that a Command text sent now waits only for the frame being drawn (m_lock held).
  void withdrawFrameAhead();
  /// Hands the finished frame's file to the sink (m_collect held, m_lock not).
  void deliverTakenFrame();
  /// poll()'s part for the sink: a finished frame with nothing sent after it.
  void collectFrame();
  /// The frame thread: sends the queued frame when gnuplot is done, writes on the queue; with a
  /// frame ahead, also hands each finished frame to the sink.
  void frameLoop();
  /// Takes `took`, one frame as the frame thread saw it, into m_frameTime (m_lock held).
  void noteFrameTime(Clock::duration took);
  /// With a frame ahead, the frame thread's measure of gnuplot's frame time (m_lock held).
  void timeFinishedFrames(std::uint64_t& seen, std::uint64_t& seenStarts,
                          Clock::time_point& seenAt);
  /// True when a frame sent for the sink is done and not yet taken (m_lock held).
  bool finishedFrameWaits() const;
  /// Sets up the frame ahead for this start: the idle file and its events (m_lock held).
  bool startFramesAhead();
  /// Starts the frame thread if it does not run (m_lock held); false when it cannot.
  bool wakeFrameThread();
  void stopFrameThread();
  void removeFrameFolder();

  /// The data files; declared first, so that the child, which may still read them, ends before
  /// they are removed.
  kurvana::driver::detail::DataFiles m_dataFiles;
  /// The child and the pipe to it.
  kurvana::driver::detail::GnuplotProcess m_process;
  /// Guards m_process and every member below it that the frame thread reads.
  mutable std::mutex m_lock;
  /// Held by the thread that takes a finished frame to the sink, from taking it until the sink
  /// has it (locked before m_lock), so that frames reach the sink one at a time and in order,
  /// and no frame is drawn into the file being read.
  std::mutex m_collect;
  std::function<void(std::string&&)> m_frameSink;
  std::function<bool()> m_frameWatched;
  bool m_viewOnly = false;
  /// The private folder of the frame files while open with a sink, or empty; and the two files
  /// that frames are drawn into by turns, so that one can be read while gnuplot draws the next.
  std::string m_frameFolder;
  std::string m_frameFiles[3];
  /// How many of them take turns: two, three with a frame ahead (one being read, one drawn, one
  /// waiting in the pipe).
  int m_fileCount = 2;
  /// The file the next frame is drawn into, and the one the sink gets next (-1: none).
  int m_nextFile = 0;
  int m_takenFile = -1;
  /// With a frame ahead: where gnuplot draws between frames (instead of /dev/null), and the
  /// inotify descriptor that hears it open that file, which it does at the end of every frame.
  std::string m_idleFile;
  kurvana::UniqueFd m_frameEvents;
  /// Frames that may be in gnuplot's hands at once (setFramesAhead()), and whether this start
  /// has them (view only, with the frame events).
  int m_framesAhead = 1;
  bool m_ahead = false;
  bool m_allocatorTuned = false;
  /// The periodic command as a script for the frame's drawing, and the text that the script or
  /// the frame macros hold now.
  std::string m_frameScript;
  std::string m_scriptText;
  /// The gnuplot that got them (GnuplotProcess::starts()).
  std::uint64_t m_textStarts = 0;
  /// With a frame ahead: the text the script of each frame file holds (scriptOf()), unless it is
  /// stale (not written yet, emptied for a Command text, or a write failed).
  std::string m_fileScriptText[3];
  bool m_scriptStale[3] = {true, true, true};
  /// The number of the last frame withdrawn for a Command text (no measure of gnuplot's time).
  std::uint64_t m_withdrawn = 0;
  /// The lines that begin a frame for the viewer (one per file) and the line that ends it; the
  /// lines that define the macros anew for a new text (no display only).
  std::string m_frameBefore[3];
  std::string m_frameAfter;
  std::string m_macroLines;
  /// Frames sent for the sink that it has not had yet (oldest first), to the gnuplot of that
  /// start: the number GnuplotProcess::framesSent() gave each, and its file.
  struct SentFrame {
    std::uint64_t number;
    int file;
  };
  SentFrame m_sentFrames[2];
  int m_sentCount = 0;
  std::uint64_t m_pendingStarts = 0;
  /// When the last frames were sent, by their number modulo 4 (the frame thread's measure).
  Clock::time_point m_sentTimes[4];

  /// The frame queueFrame() left for the frame thread, if m_frameQueued.
  std::string m_queuedFrame;
  bool m_frameQueued = false;
  /// When the last frame was sent, and a running mean of how long gnuplot took for one (as the
  /// frame thread saw it finish; zero while unknown).
  Clock::time_point m_sentAt{};
  Clock::duration m_frameTime{0};
  bool m_quit = false;
  kurvana::WakePipe m_wake;
  std::thread m_frameThread;
};

/// Replaces, in `text`, every alias `name` + `open` + digits + `close` whose number n is below
/// `count` by the path of data file `offset` + n (getDataFilename()). After each replacement the
/// text is searched again from its start. Text that only looks like an alias stays as it is.
/// @return 0 no alias left to replace; 1 an alias named a position without a data file (then
///         "Error in convert_alias_to_filename(): Invaled index" follows getDataFilename()'s
///         message; earlier replacements stay).
int convert_alias_to_filename(Gnuplot& gnuplot, std::string& text, const std::string& name,
                              const std::string& open, const std::string& close,
                              std::uint32_t offset, std::uint32_t count);
