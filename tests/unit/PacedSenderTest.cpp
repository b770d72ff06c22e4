/*
 * Drives PacedSender, which writes queued commands one byte at a time and waits a set pause after
 * each byte before the next. A fake Wire records each byte with a simulated clock. A SteppedTimer
 * stands in for the pause timer, so the test ends each pause by moving that clock forward.
 * Together they check timing, order, reentrant sends, completion callbacks, Clear, and what is
 * dropped when a write fails. The last test uses the sender's own timer and real elapsed time.
 */
#include <QElapsedTimer>
#include <QTest>
#include <stdexcept>
#include <utility>

#include "link/PacedSender.h"
#include "link/Protocol.h"

using namespace kv480;

namespace {

// Turns spaced hex text such as "F8 00 0F" into raw bytes.
QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

using Written = QList<QPair<qint64, quint8>>;

/// The port at the end of the queue: a clock of its own, what was written and when.
struct Wire {
    // The simulated time in milliseconds stamped on each write. Only SteppedTimer::RunOut moves it
    // forward.
    qint64 now = 0;
    bool open = true;
    Written written;
    std::function<void(quint8)> onWrite;

    bool Write(const QByteArray& byte) {
        // The sender must hand over one byte per write; anything else stops the test run.
        if (byte.size() != 1)
            qFatal("one byte a write, got %d", int(byte.size()));
        if (!open)
            return false;
        // The byte is recorded before onWrite runs, so a byte whose handler throws or closes the
        // port still shows up in written.
        written.append({now, quint8(byte[0])});
        if (onWrite)
            onWrite(quint8(byte[0]));
        return true;
    }
};

/// A pause the test ends by moving the wire's clock.
class SteppedTimer final : public PaceTimer {
public:
    // Only one pause may run at a time. A second Start before the first has run out or been
    // stopped is fatal.
    void Start(int ms, std::function<void()> elapsed) override {
        if (pendingMs >= 0)
            qFatal("a pause started while another runs");
        pendingMs = ms;
        elapsed_ = std::move(elapsed);
    }
    void Stop() override {
        pendingMs = -1;
        elapsed_ = nullptr;
    }
    /// Lets every pause run out, one after the other.
    void RunOut(Wire& wire) {
        // Each pass jumps the clock by the pending pause and fires its callback. The callback may
        // start the next pause, so the loop keeps going until no pause is left.
        while (pendingMs >= 0) {
            wire.now += pendingMs;
            // pendingMs is reset, and the callback is taken out with std::exchange, before the
            // call. This lets the callback call Start again without tripping the check.
            pendingMs = -1;
            std::exchange(elapsed_, nullptr)();
        }
    }
    // Holds -1 when no pause is running; otherwise it holds the length of the pending pause.
    int pendingMs = -1;

private:
    std::function<void()> elapsed_;
};

struct Queue {
    Wire wire;
    // The sender owns the timer through the unique_ptr, and this raw pointer lets the test step
    // it. The sender is declared after wire and timer, so both already exist when it is built.
    SteppedTimer* timer = new SteppedTimer;
    PacedSender sender{[this](const QByteArray& b) { return wire.Write(b); },
                       std::unique_ptr<PaceTimer>(timer)};
};

// Builds expected writes: byte i is stamped at start + i * step.
Written At(qint64 start, int step, const QByteArray& bytes) {
    Written w;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        w.append({start + i * step, quint8(bytes[i])});
    return w;
}

}  // namespace

class PacedSenderTest : public QObject {
    Q_OBJECT
private slots:
    void everyByteIsFollowedByItsPauseAndTheNextCommandWaitsForTheLast_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("pause");
        QTest::newRow("programming frame, 5 ms")
            << BuildProgramFrame(1, 0, 0, 400) << int(ProgramBytePauseMs);
        QTest::newRow("output point frame, 10 ms")
            << BuildOutputPointFrame(0, 800) << int(OutputBytePauseMs);
        QTest::newRow("output adjustment frame, 10 ms")
            << BuildOutputAdjustFrame(0, 1, 800, 4000) << int(OutputBytePauseMs);
    }
    // Only the first byte goes out synchronously. The command queued behind the frame leaves at
    // frame.size() * pause, after the last byte's own pause has run out.
    void everyByteIsFollowedByItsPauseAndTheNextCommandWaitsForTheLast() {
        QFETCH(QByteArray, frame);
        QFETCH(int, pause);
        Queue q;
        q.sender.Send(frame, pause);
        q.sender.Send(Hex("FA"), 0);
        // The first byte leaves at once; the rest only as the pauses run out.
        QCOMPARE(q.wire.written, At(0, pause, frame.left(1)));
        QVERIFY(!q.sender.Idle());
        q.timer->RunOut(q.wire);
        Written expected = At(0, pause, frame);
        expected.append({frame.size() * pause, 0xFA});
        QCOMPARE(q.wire.written, expected);
        QVERIFY(q.sender.Idle());
    }

    void aLoneCommandGoesOutAtOnce() {
        Queue q;
        q.sender.Send(Hex("F1"), 0);
        QCOMPARE(q.wire.written, (Written{{0, 0xF1}}));
        QVERIFY(q.sender.Idle());
        QCOMPARE(q.timer->pendingMs, -1);
    }

    void commandsHandedOverDuringAFrameFollowItInTheirOrder() {
        Queue q;
        q.sender.Send(BuildOutputAdjustFrame(0, 0, 800, 4000), OutputBytePauseMs);
        // The operator presses "Aplicar" while the frame is going out.
        q.sender.Send(Hex("F9"), 0);
        q.sender.Send(Hex("F1"), 0);
        q.sender.Send(BuildOutputPointFrame(1, 4000), OutputBytePauseMs);
        // Once the first of the seven adjustment bytes is written, six remain. One byte each for
        // F9 and F1 and four for the point frame give 12 queued.
        QCOMPARE(q.sender.Queued(), 6 + 1 + 1 + 4);
        q.timer->RunOut(q.wire);
        Written expected = At(0, 10, Hex("F8 00 00 03 20 0F A0"));
        // The frame's seven bytes end at 60, and its last pause ends at 70. F9 and F1 have no
        // pause, so both go at 70, and the point frame then starts at 70 too.
        expected << At(70, 0, Hex("F9 F1")) << At(70, 10, Hex("F8 01 0F A0"));
        QCOMPARE(q.wire.written, expected);
    }

    void aClosedPortDropsTheByteAndEverythingBehindIt() {
        Queue q;
        // The port closes inside the write of the frame's second byte, so the third write at time
        // 10 fails.
        q.wire.onWrite = [&](quint8 b) {
            if (b == 0x00)
                q.wire.open = false;  // the adapter is pulled out after byte 1
        };
        q.sender.Send(BuildProgramFrame(0, 0, 0, 100), ProgramBytePauseMs);
        q.sender.Send(Hex("FA"), 0);
        q.timer->RunOut(q.wire);
        // Only AA and 00 are recorded. The rest of the frame and the FA queued behind it are
        // dropped, and the sender ends up idle.
        QCOMPARE(q.wire.written, At(0, 5, Hex("AA 00")));
        QVERIFY(q.sender.Idle());

        // Bytes handed over later, with the port open again, go out as usual.
        q.wire.onWrite = nullptr;
        q.wire.open = true;
        q.sender.Send(Hex("F1"), 0);
        // The clock stopped at 10 after the pause that followed 00, so a fresh send goes out at
        // once at that time.
        QCOMPARE(q.wire.written.last(), (QPair<qint64, quint8>{10, 0xF1}));
    }

    void aFailingWriteCountsAsAClosedPort() {
        Queue q;
        q.wire.onWrite = [](quint8 b) {
            if (b == 0x01)
                throw std::runtime_error("write failed");
        };
        q.sender.Send(BuildProgramFrame(1, 0, 0, 400), ProgramBytePauseMs);
        q.timer->RunOut(q.wire);
        // The throwing byte 01 is recorded by Wire. The sender treats the throw like a closed
        // port: it drops everything after that byte and starts no pause for it.
        QCOMPARE(q.wire.written, At(0, 5, Hex("AA 01")));
        QVERIFY(q.sender.Idle());
        q.wire.onWrite = nullptr;
        q.sender.Send(Hex("FA"), 0);
        // No pause followed the failed byte, so FA leaves at 5, the time the failure happened.
        QCOMPARE(q.wire.written.last(), (QPair<qint64, quint8>{5, 0xFA}));
    }

    void nothingIsKeptForAPortThatIsClosed() {
        Queue q;
        q.wire.open = false;
        // The very first write fails, so the whole frame is discarded at once and the sender is
        // idle without running any timer.
        q.sender.Send(BuildOutputPointFrame(0, 800), OutputBytePauseMs);
        QVERIFY(q.sender.Idle());
        q.wire.open = true;
        q.sender.Send(Hex("FA"), 0);
        QCOMPARE(q.wire.written, (Written{{0, 0xFA}}));
    }

    void aSendFromInsideAWriteWaitsForTheBytesAlreadyQueued() {
        Queue q;
        // A port that answers at once: the answer's handler sends again while the frame is
        // still on its way out.
        q.wire.onWrite = [&](quint8 b) {
            // This Send runs while the sender is still inside its write of AA, so F1 must queue
            // behind 01 and not jump ahead of it.
            if (b == 0xAA)
                q.sender.Send(Hex("F1"), 0);
        };
        q.sender.Send(Hex("AA 01"), ProgramBytePauseMs);
        q.timer->RunOut(q.wire);
        QCOMPARE(q.wire.written, (Written{{0, 0xAA}, {5, 0x01}, {10, 0xF1}}));
    }

    void aBatchHearsWhenItsLastByteAndPauseAreOver_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("pause");
        QTest::addColumn<qint64>("told");
        QTest::newRow("programming frame, 5 ms") << BuildProgramFrame(1, 0, 0, 400) << 5 << 50ll;
        QTest::newRow("a command without a pause") << Hex("FA") << 0 << 0ll;
    }
    void aBatchHearsWhenItsLastByteAndPauseAreOver() {
        QFETCH(QByteArray, frame);
        QFETCH(int, pause);
        QFETCH(qint64, told);
        Queue q;
        qint64 at = -1;
        // The callback runs when the last byte's pause ends, and a Send from inside it starts on
        // the same clock.
        q.sender.Send(frame, pause, [&] {
            at = q.wire.now;
            // What is sent then goes out after the batch, on the same clock.
            q.sender.Send(Hex("FA"), 0);
        });
        // With no pause the callback runs inside Send, so at is already set. The check that
        // nothing has been told yet applies only to paced frames.
        if (pause > 0)
            QCOMPARE(at, -1ll);
        q.timer->RunOut(q.wire);
        QCOMPARE(at, told);
        QCOMPARE(q.wire.written.last(), (QPair<qint64, quint8>{told, 0xFA}));
    }

    void aBatchDroppedForAClosedPortIsToldAllTheSame() {
        Queue q;
        q.wire.onWrite = [&](quint8 b) {
            if (b == 0x00)
                q.wire.open = false;
        };
        int told = 0;
        q.sender.Send(BuildProgramFrame(0, 0, 0, 100), ProgramBytePauseMs, [&] { ++told; });
        q.sender.Send(Hex("F1"), 0, [&] { ++told; });
        q.timer->RunOut(q.wire);
        // Both callbacks fire even though the frame was cut short and F1 never reached the port.
        QCOMPARE(told, 2);
        QVERIFY(q.sender.Idle());
    }

    void clearForgetsTheQueueAndThePause() {
        Queue q;
        q.sender.Send(BuildProgramFrame(1, 0, 0, 400), ProgramBytePauseMs);
        q.sender.Clear();
        QVERIFY(q.sender.Idle());
        QCOMPARE(q.timer->pendingMs, -1);
        q.sender.Send(Hex("F1"), 0);
        // AA had already gone out before Clear. Clear also stops the pause, so F1 is written at
        // once at time 0.
        QCOMPARE(q.wire.written, (Written{{0, 0xAA}, {0, 0xF1}}));
    }

    void theRealTimerNeverEndsAPauseEarly_data() {
        QTest::addColumn<int>("pause");
        QTest::newRow("5 ms") << int(ProgramBytePauseMs);
        QTest::newRow("10 ms") << int(OutputBytePauseMs);
    }
    void theRealTimerNeverEndsAPauseEarly() {
        QFETCH(int, pause);
        QElapsedTimer clock;
        clock.start();
        QList<qint64> at;
        QByteArray out;
        // Built with only a writer, so the sender paces with its own timer, which needs the event
        // loop that QTEST_GUILESS_MAIN provides.
        PacedSender sender([&](const QByteArray& b) {
            at.append(clock.nsecsElapsed());
            out.append(b);
            return true;
        });
        const QByteArray frame = BuildProgramFrame(1, 0, 0, 400);
        sender.Send(frame, pause);
        sender.Send(Hex("FA"), 0);
        // Spins the event loop for up to 10 seconds while the real pauses run out.
        QTRY_VERIFY_WITH_TIMEOUT(sender.Idle(), 10000);
        QCOMPARE(out, frame + Hex("FA"));
        for (qsizetype i = 1; i < at.size(); ++i) {
            // Every gap between writes, including the one before FA, must be at least the pause in
            // nanoseconds. Pauses may run late but never short.
            QVERIFY2(
                at[i] - at[i - 1] >= qint64(pause) * 1'000'000,
                qPrintable(QStringLiteral("byte %1 after %2 ns").arg(i).arg(at[i] - at[i - 1])));
        }
    }
};

QTEST_GUILESS_MAIN(PacedSenderTest)
#include "PacedSenderTest.moc"
