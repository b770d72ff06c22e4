/*
 * Checks that FrameAssembler cuts a byte stream, however it is split into reads, into whole
 * batches: status frames, configuration frames and two-byte replies. It also checks that
 * FrameReceiver adds a quiet-line timer and in-order signal delivery on top of that. The helpers
 * build frames whose bytes can mislead a parser: heads that pass as configuration frames, check
 * bytes equal to the end marker, reply codes inside readings, and stray start bytes. Run feeds one
 * assembler a list of steps, calling Take for a piece and Flush for an empty step. It writes each
 * step's batches as spaced hex, with "quiet" marking each flush, so a whole scenario compares as
 * one string list. The data-driven slots also put a bound on how many bytes the assembler keeps
 * pending between reads.
 */
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include "link/FrameAssembler.h"
#include "link/FrameReceiver.h"
#include "link/Protocol.h"

using namespace kv480;

namespace {

// Spaces are removed before QByteArray::fromHex, so frames can be written as readable byte groups.
QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// A whole status frame written out by hand, StatusFrameLength bytes from start marker to end
// marker; BadChecksum and many rows are built from it.
const QByteArray S1 =
    Hex("AA 00 00 63 9C 00 00 75 30 00 1F 40 00 03 33 0F FF 00 00 01 90 01 00 4A 55");
// Built by EncodeStatusFrame, so its check byte is computed by the encoder rather than written by
// hand.
const QByteArray S2 = EncodeStatusFrame({-12345, 31000, 1024500, 819, 4095, -50, 300, 2, 1});
// A configuration frame of ConfigFrameLength bytes. As the rows below show, on its own it cannot
// be told from the head of a status frame until more bytes arrive or the line goes quiet.
const QByteArray C = Hex("AA 03 33 0F FF 00 00 01 90 01 00 AF 55");
const QByteArray R7 = Hex("BA F7");

// Byte 5 lies inside the readings, so changing it breaks the check byte while the markers and the
// length still frame a status frame.
QByteArray BadChecksum() {
    QByteArray f = S1;
    f[5] = char(0x01);
    return f;
}

// A status frame whose first 13 bytes also pass as a configuration frame.
QByteArray StatusThatStartsLikeAConfiguration() {
    // The output value's low byte, 0x55, lands at index 12, where a configuration frame's end
    // marker goes. The loop runs x through all 256 values of the next byte up (index 11) until the
    // first ConfigFrameLength bytes also pass ChecksumOk.
    for (quint32 x = 0; x < 256; ++x) {
        StatusFrame s{25500, 30000, 0x001F0055u | (x << 8), 819, 4095, 0, 400, 1, 0};
        const QByteArray f = EncodeStatusFrame(s);
        if (quint8(f[12]) == EndMarker &&
            ChecksumOk(reinterpret_cast<const quint8*>(f.constData()), ConfigFrameLength))
            return f;
    }
    // qFatal aborts the whole run if no value of x fits, so a change in the frame layout shows up
    // here.
    qFatal("no such frame");
}

// A status frame whose checksum is 0x55: behind a stray start byte, its checksum sits where
// the end marker of a frame starting at the stray byte would be.
QByteArray StatusWhoseChecksumIsAnEndMarker() {
    // Only the sensor reading varies, which moves the check byte at index 23 until it equals
    // EndMarker. Behind one extra start byte, that index becomes offset 24, the end-marker slot of
    // a StatusFrameLength window that begins at the stray byte.
    for (qint32 milli = 25000; milli < 26000; ++milli) {
        const QByteArray f = EncodeStatusFrame({milli, 30000, 2048000, 819, 4095, 0, 400, 1, 0});
        if (quint8(f[23]) == EndMarker)
            return f;
    }
    qFatal("no such frame");
}

// Stray bytes and a status frame (span 341 °C: byte 20 is 0x55), where the 25 bytes from
// the stray start byte end in that 0x55 and match their own check byte too: read from the
// stray byte, a frame of about 16,900 °C, which no transmitter sends.
QByteArray StrayStartMakingAnImpossibleFrame() {
    const QByteArray f = EncodeStatusFrame({25500, 30000, 2048000, 819, 4095, 0, 341, 1, 0});
    // Four stray bytes go in front: a start marker, two arbitrary bytes, and a zero at index 3
    // that is overwritten below.
    QByteArray bytes = Hex("AA 01 02 00") + f;
    // x is the XOR of the first StatusFrameLength bytes, taken while index 3 is still zero, so
    // storing x there cancels it.
    quint8 x = 0;
    for (int i = 0; i < StatusFrameLength; ++i)
        x ^= quint8(bytes[i]);
    bytes[3] = char(x);  // the XOR of the 25 bytes is now 0: their check byte matches
    // w[24] is the frame's byte 20, the low byte of the span; 341 puts 0x55 there.
    const auto* w = reinterpret_cast<const quint8*>(bytes.constData());
    // The construction is refused if the window lacks its end marker or fails its check, or if
    // index 3 became a start or reply marker, which would add another marker among the stray
    // bytes.
    if (w[24] != EndMarker || !ChecksumOk(w, StatusFrameLength) || x == StartMarker ||
        x == ReplyMarker)
        qFatal("no such frame");
    return bytes;
}

// A status frame with a wrong checksum and a start marker among its readings.
QByteArray DamagedWithAStartByteInside() {
    QByteArray f = EncodeStatusFrame({25500, 30000, 2048000, 819, 4095, 0, 400, 1, 0});
    // Index 7 lies in the circuit temperature; a start marker there breaks the check byte and also
    // gives a second place where a frame could begin.
    f[7] = char(StartMarker);
    return f;
}

// A reading of 47.862 °C: its sensor temperature is 00 00 BA F6, an output fault reply
// inside the frame. 47.865 °C carries BA F9, the output adjusted reply.
const QByteArray Hot = EncodeStatusFrame({47862, 30000, 2048000, 819, 4095, 0, 400, 1, 0});
const QByteArray Adjusted = EncodeStatusFrame({47865, 30000, 2048000, 819, 4095, 0, 400, 1, 0});

// The frame with one byte lost on the line.
QByteArray Torn(const QByteArray& frame) {
    // Byte 12 is cut out, leaving StatusFrameLength - 1 bytes whose end marker arrives one place
    // early.
    return frame.left(12) + frame.mid(13);
}

// Single-byte pieces put a read boundary after every byte of the input.
QList<QByteArray> OneByteEach(const QByteArray& bytes) {
    QList<QByteArray> pieces;
    for (char c : bytes)
        pieces << QByteArray(1, c);
    return pieces;
}

// An empty step stands for the line going quiet.
const QByteArray Quiet;

// What comes out, step by step: each batch in hex, "quiet" where the line went quiet.
QStringList Run(const QList<QByteArray>& steps, qsizetype* maxPending = nullptr) {
    // A new assembler on each call, so pending bytes never carry over from one row to the next.
    FrameAssembler a;
    QStringList trace;
    for (const QByteArray& step : steps) {
        QList<QByteArray> batches;
        // "quiet" is written before the flushed batches, so the rows list it ahead of whatever the
        // flush releases.
        if (step.isEmpty()) {
            trace << QStringLiteral("quiet");
            batches = a.Flush();
        } else {
            batches = a.Take(step);
        }
        // Read after Take or Flush returns, so it measures what the assembler keeps between reads.
        if (maxPending)
            *maxPending = std::max(*maxPending, a.PendingSize());
        for (const QByteArray& b : batches)
            trace << QString::fromLatin1(b.toHex(' '));
    }
    return trace;
}

// toHex gives lowercase digits, which is why rows compare with literals such as "ba f3".
QString H(const QByteArray& b) {
    return QString::fromLatin1(b.toHex(' '));
}

}  // namespace

class FrameAssemblerTest : public QObject {
    Q_OBJECT
private slots:
    void batchesAreWholeFramesWhateverThePieces_data() {
        QTest::addColumn<QList<QByteArray>>("steps");
        QTest::addColumn<QStringList>("expected");
        const QByteArray ambiguous = StatusThatStartsLikeAConfiguration();
        QTest::newRow("status in one read") << QList<QByteArray>{S1} << QStringList{H(S1)};
        QTest::newRow("status one byte at a time") << OneByteEach(S1) << QStringList{H(S1)};
        QTest::newRow("status in two pieces")
            << QList<QByteArray>{S1.left(10), S1.mid(10)} << QStringList{H(S1)};
        QTest::newRow("two status frames in one read")
            << QList<QByteArray>{S1 + S2} << QStringList{H(S1), H(S2)};
        QTest::newRow("a read that ends inside the next frame")
            << QList<QByteArray>{S1 + S2.left(7), S2.mid(7)} << QStringList{H(S1), H(S2)};
        QTest::newRow("garbage before and between frames is skipped")
            << QList<QByteArray>{Hex("00 13 FF") + S1 + Hex("7E") + S2}
            << QStringList{H(S1), H(S2)};
        QTest::newRow("reply") << QList<QByteArray>{R7} << QStringList{H(R7)};
        QTest::newRow("reply split")
            << QList<QByteArray>{Hex("BA"), Hex("F7")} << QStringList{H(R7)};
        QTest::newRow("status then reply in one read")
            << QList<QByteArray>{S1 + R7} << QStringList{H(S1), H(R7)};
        // C is held back because its bytes could be the head of a status frame; only Flush
        // releases it.
        QTest::newRow("configuration waits for the quiet line")
            << QList<QByteArray>{C, Quiet} << QStringList{"quiet", H(C)};
        // Once bytes follow C in the same read, C goes out without waiting for the line to go
        // quiet.
        QTest::newRow("configuration followed by a status frame")
            << QList<QByteArray>{C + S1} << QStringList{H(C), H(S1)};
        QTest::newRow("configuration and reply split on the quiet line")
            << QList<QByteArray>{C + R7, Quiet} << QStringList{"quiet", H(C), H(R7)};
        // A failed check byte alone does not drop a status frame; its markers and length still
        // frame it, and it goes out whole.
        QTest::newRow("status with a bad checksum still goes out whole")
            << QList<QByteArray>{BadChecksum()} << QStringList{H(BadChecksum())};
        // Fed byte by byte, the first ConfigFrameLength bytes must not leave as a configuration
        // frame; the 25 bytes come out as one batch.
        QTest::newRow("status whose head passes as a configuration stays whole")
            << OneByteEach(ambiguous) << QStringList{H(ambiguous)};
        // An unfinished status frame is dropped on flush, not released.
        QTest::newRow("fragment is dropped when the line goes quiet")
            << QList<QByteArray>{S1.left(13), Quiet} << QStringList{"quiet"};
        // The torn head of S1 is dropped at S2's start marker, and S2 still comes out.
        QTest::newRow("torn frame in front of a good frame is dropped")
            << QList<QByteArray>{S1.left(5) + S2} << QStringList{H(S2)};
        // Unlike a status frame, a configuration frame with a bad check byte is not released on
        // flush.
        QTest::newRow("configuration with a bad checksum is dropped")
            << QList<QByteArray>{[] {
                                     QByteArray c = C;
                                     c[11] = char(c[11] ^ 0x01);
                                     return c;
                                 }(),
                                 Quiet}
            << QStringList{"quiet"};
        QTest::newRow("lone reply marker is dropped when the line goes quiet")
            << QList<QByteArray>{Hex("BA"), Quiet} << QStringList{"quiet"};
        // The trailing 0x55 looks like an end marker, but nothing before it frames a batch.
        QTest::newRow("garbage alone gives nothing")
            << QList<QByteArray>{Hex("00 11 22 55"), Quiet} << QStringList{"quiet"};
        QTest::newRow("quiet line with nothing pending")
            << QList<QByteArray>{Quiet} << QStringList{"quiet"};
    }
    void batchesAreWholeFramesWhateverThePieces() {
        QFETCH(QList<QByteArray>, steps);
        QFETCH(QStringList, expected);
        qsizetype maxPending = 0;
        QCOMPARE(Run(steps, &maxPending), expected);
        // Whatever the split, fewer than a whole status frame's bytes stay pending after any step:
        // by then they have been released or dropped.
        QVERIFY(maxPending < StatusFrameLength);
    }

    void aStrayByteInFrontOfAFrameDoesNotCostTheFrame_data() {
        QTest::addColumn<QList<QByteArray>>("steps");
        QTest::addColumn<QStringList>("expected");
        const QByteArray f55 = StatusWhoseChecksumIsAnEndMarker();
        const QByteArray damaged = DamagedWithAStartByteInside();
        QTest::newRow("reply marker before a status frame")
            << QList<QByteArray>{Hex("BA") + S2} << QStringList{H(S2)};
        QTest::newRow("reply marker before a status frame, byte by byte")
            << OneByteEach(Hex("BA") + S2) << QStringList{H(S2)};
        QTest::newRow("reply marker before a reply")
            << QList<QByteArray>{Hex("BA") + R7} << QStringList{H(R7)};
        QTest::newRow("reply marker before a configuration frame")
            << QList<QByteArray>{Hex("BA") + C, Quiet} << QStringList{"quiet", H(C)};
        // Read from the stray AA, f55 ends in 0x55 at offset 24; the assembler must still find f55
        // itself rather than lose it.
        QTest::newRow("start byte before a frame ending where a frame from it would")
            << QList<QByteArray>{Hex("AA") + f55} << QStringList{H(f55)};
        QTest::newRow("start byte before a frame ending where a frame from it would, byte by byte")
            << OneByteEach(Hex("AA") + f55) << QStringList{H(f55)};
        // S1 is cut after 11 bytes, so C and the head of S1 are held across reads behind the stray
        // start byte.
        QTest::newRow("start byte before a configuration frame and a status frame")
            << QList<QByteArray>{Hex("AA") + C + S1.left(11), S1.mid(11)}
            << QStringList{H(C), H(S1)};
        const QByteArray impossible = StrayStartMakingAnImpossibleFrame();
        // The window that starts at the stray AA has both markers and a matching check byte; only
        // its impossible readings give it away, so just the real frame at offset 4 comes out.
        QTest::newRow("start byte making a frame whose check byte matches but no transmitter sends")
            << QList<QByteArray>{impossible} << QStringList{H(impossible.mid(4))};
        QTest::newRow("the same, byte by byte")
            << OneByteEach(impossible) << QStringList{H(impossible.mid(4))};
        QTest::newRow("damaged frame holding a start byte, then a frame")
            << OneByteEach(damaged + S1) << QStringList{H(damaged), H(S1)};
        // The start byte at index 7 might begin a real frame, so the damaged frame is held until
        // the line goes quiet.
        QTest::newRow("damaged frame holding a start byte waits for the quiet line")
            << QList<QByteArray>{damaged, Quiet} << QStringList{"quiet", H(damaged)};
    }
    void aStrayByteInFrontOfAFrameDoesNotCostTheFrame() {
        QFETCH(QList<QByteArray>, steps);
        QFETCH(QStringList, expected);
        qsizetype maxPending = 0;
        QCOMPARE(Run(steps, &maxPending), expected);
        // A looser bound than before, at most 48 bytes pending, because a stray byte and a nearly
        // whole frame can be held together while the assembler decides.
        QVERIFY(maxPending < 2 * StatusFrameLength - 1);
    }

    void repliesAreHeardOnlyWhereANotificationOrAFrameBegins_data() {
        QTest::addColumn<QList<QByteArray>>("steps");
        QTest::addColumn<QStringList>("expected");
        const QByteArray noise = Hex("00 13 FF 7E");
        // Torn Hot still holds BA F6 at indexes 3 and 4, but those bytes continue a frame, so no
        // reply comes out.
        QTest::newRow("torn frame of 47.862 °C")
            << QList<QByteArray>{Torn(Hot), Quiet} << QStringList{"quiet"};
        QTest::newRow("torn frame of 47.862 °C, byte by byte")
            << OneByteEach(Torn(Hot)) + QList<QByteArray>{Quiet} << QStringList{"quiet"};
        // The second read starts with BA F6, yet it continues the frame begun in the first read,
        // so it is not heard as a reply.
        QTest::newRow("torn frame of 47.862 °C, cut where its reply bytes begin")
            << QList<QByteArray>{Hot.left(3), Hot.mid(3, 9), Quiet} << QStringList{"quiet"};
        QTest::newRow("torn frame of 47.862 °C, then a good frame")
            << QList<QByteArray>{Torn(Hot) + S1} << QStringList{H(S1)};
        QTest::newRow("torn frame carrying BA F9, then a good frame, byte by byte")
            << OneByteEach(Torn(Adjusted) + S1) << QStringList{H(S1)};
        QTest::newRow("whole frame of 47.862 °C") << OneByteEach(Hot) << QStringList{H(Hot)};
        // A reply that comes after noise in the same read is dropped; the next row shows that the
        // same reply at the start of a new read is heard.
        QTest::newRow("reply behind noise in the same read")
            << QList<QByteArray>{noise + R7, Quiet} << QStringList{"quiet"};
        QTest::newRow("reply in the read after noise")
            << QList<QByteArray>{noise, R7} << QStringList{H(R7)};
        // After the flush has dropped the torn bytes, a reply in a new read is heard.
        QTest::newRow("reply after the line went quiet behind a torn frame")
            << QList<QByteArray>{Torn(Hot).left(10), Quiet, R7} << QStringList{"quiet", H(R7)};
        // Right after a frame ends, a reply is heard even within the same read.
        QTest::newRow("reply right after a damaged frame")
            << QList<QByteArray>{BadChecksum() + Hex("BA F3")}
            << QStringList{H(BadChecksum()), "ba f3"};
        QTest::newRow("two replies in one read")
            << QList<QByteArray>{Hex("BA F6 BA F7")} << QStringList{"ba f6", "ba f7"};
        // A start marker followed by a code is held as a possible frame head and comes out as a
        // two-byte batch once the line is quiet.
        QTest::newRow("start marker and code alone")
            << QList<QByteArray>{Hex("AA F3"), Quiet} << QStringList{"quiet", "aa f3"};
        QTest::newRow("start marker and code, byte by byte")
            << QList<QByteArray>{Hex("AA"), Hex("F7"), Quiet} << QStringList{"quiet", "aa f7"};
        // With a status frame behind it in the same read, "aa f6" goes out at once.
        QTest::newRow("start marker and code, then a status frame in the same read")
            << QList<QByteArray>{Hex("AA F6") + S1} << QStringList{"aa f6", H(S1)};
        QTest::newRow("start marker and code, then a configuration frame")
            << QList<QByteArray>{Hex("AA F9"), C, Quiet} << QStringList{"quiet", "aa f9", H(C)};
        QTest::newRow("status frame, then start marker and code")
            << QList<QByteArray>{S1 + Hex("AA F7"), Quiet} << QStringList{H(S1), "quiet", "aa f7"};
        // This AA F6 sits inside a torn frame, not where a notification or frame begins, so
        // nothing is heard.
        QTest::newRow("start marker and code inside a torn frame")
            << QList<QByteArray>{Hex("AA 00 00 AA F6 00 01"), Quiet} << QStringList{"quiet"};
        // The lone AA is dropped and the reply after it still comes out when the line goes quiet.
        QTest::newRow("a lone start marker in front of a reply")
            << QList<QByteArray>{Hex("AA BA F7"), Quiet} << QStringList{"quiet", "ba f7"};
    }
    void repliesAreHeardOnlyWhereANotificationOrAFrameBegins() {
        QFETCH(QList<QByteArray>, steps);
        QFETCH(QStringList, expected);
        QCOMPARE(Run(steps), expected);
    }

    void randomPiecesOfAFrameStreamGiveTheFramesBack() {
        // The stream mixes every kind of batch, including a damaged frame, a status frame whose
        // head passes as a configuration, and a start marker followed by a code.
        const QList<QByteArray> frames = {S1,
                                          R7,
                                          S2,
                                          BadChecksum(),
                                          Hex("BA F3"),
                                          S1,
                                          StatusThatStartsLikeAConfiguration(),
                                          Hex("AA F6"),
                                          S2};
        QByteArray stream;
        QStringList expected;
        for (const QByteArray& f : frames) {
            stream += f;
            expected << H(f);
        }
        // A fixed seed makes the 200 splits the same on every run.
        QRandomGenerator random(480);
        for (int round = 0; round < 200; ++round) {
            QList<QByteArray> steps;
            for (qsizetype pos = 0; pos < stream.size();) {
                // bounded(1, 30) gives pieces of 1 to 29 bytes, so frames are cut at every kind of
                // position and some pieces hold several frames.
                const qsizetype n = random.bounded(1, 30);
                steps << stream.mid(pos, n);
                pos += n;
            }
            steps << Quiet;
            QStringList got = Run(steps);
            // Where the flush marker lands depends on the split, so it is removed and only the
            // batches and their order are compared.
            got.removeAll(QStringLiteral("quiet"));
            QCOMPARE(got, expected);
        }
    }

    void oneLongReadOfGarbageIsDroppedInOnePass() {
        FrameAssembler a;
        // One MiB of 0x11, which holds no marker; a single Take must drop all of it, return S1 and
        // leave nothing pending.
        QByteArray junk(1 << 20, char(0x11));
        QVERIFY(a.Take(junk + S1).size() == 1);
        QVERIFY(!a.HasPending());
    }

    void receiverHandsOverPendingBytesOnceTheLineIsQuiet() {
        FrameReceiver r;
        QSignalSpy spy(&r, &FrameReceiver::Notification);
        // C is held as pending and QuietTimer starts; when the timer fires, the pending bytes come
        // out as one Notification, within the 1000 ms that QTRY waits.
        r.Take(C);
        QCOMPARE(spy.size(), 0);
        QVERIFY(r.QuietTimer().isActive());
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 1000);
        QCOMPARE(spy.at(0).at(0).toByteArray(), C);
        QVERIFY(!r.HasPending());
    }

    void receiverJoinsTwoPiecesSixteenMillisecondsApart() {
        FrameReceiver r;
        QSignalSpy spy(&r, &FrameReceiver::Notification);
        r.Take(S1.left(12));
        // A 16 ms gap does not count as a quiet line, so the two halves join into one Notification
        // and the timer stops once nothing is pending.
        QTest::qWait(16);
        QCOMPARE(spy.size(), 0);
        r.Take(S1.mid(12));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toByteArray(), S1);
        QVERIFY(!r.QuietTimer().isActive());
    }

    void aNotificationRaisedDuringAnotherWaitsForIt() {
        FrameReceiver r;
        QStringList order;
        bool nested = false;
        // Each handler call writes an entry mark and an exit mark with the batch's first two
        // bytes, so any nesting would show as interleaved marks.
        connect(&r, &FrameReceiver::Notification, this, [&](const QByteArray& b) {
            order << QStringLiteral("início ") + H(b.left(2));
            if (!nested) {
                nested = true;
                // A message box of this notification runs the event loop; more bytes come.
                r.Take(S2);
            }
            order << QStringLiteral("fim ") + H(b.left(2));
        });
        // S2 arrives while S1's handler is running; its notification must wait until S1 and R7
        // have been delivered.
        r.Take(S1 + R7);
        QCOMPARE(order, QStringList({"início aa 00", "fim aa 00", "início ba f7", "fim ba f7",
                                     "início aa ff", "fim aa ff"}));
    }
};

QTEST_GUILESS_MAIN(FrameAssemblerTest)
#include "FrameAssemblerTest.moc"
