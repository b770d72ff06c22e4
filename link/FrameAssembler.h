#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace kv480 {

/// Cuts the bytes of the serial line into batches, one frame each, whatever pieces the
/// operating system delivers them in: a frame split across reads comes out whole, frames
/// joined in one read come out one by one, and bytes that cannot start a frame are skipped.
///
/// A reply is two bytes, 0xBA (or 0xAA) and a reply code. Having no checksum, it is heard only
/// where a notification or a frame begins: at the start of a read with nothing pending, after
/// the line went quiet, right after a frame or reply, or behind a lone stray marker byte there;
/// bytes inside a damaged or torn frame never become one. A 0xAA with a reply code there is a
/// reply unless a frame starts at it. A 0xBA before any other byte is a
/// stray byte and is skipped alone, so that a frame right behind it is kept. A 0xAA frame is a
/// status frame when byte 24 is 0x55 and it is good (its checksum matches and its fields are
/// possible), otherwise a configuration frame when byte 12 is 0x55 and it is good; since the first
/// 13 bytes of a status frame can pass the configuration test, a configuration frame is only
/// decided once 25 bytes are there or the line went quiet. 25 bytes with both markers that are not
/// good still go out as a (bad) status frame, unless a good frame starts inside them: then the head
/// was a stray start byte and the good frame is kept. Telling the two apart may take the bytes of
/// the next frame or the quiet line, so up to 48 bytes can be pending. Bytes that form no frame (a
/// fragment left when the line goes quiet, a torn frame in front of a good one) are dropped: handed
/// over, they would be read together with the stale bytes of the receive buffer and could pass for
/// a frame that never came.
class FrameAssembler {
public:
    /// How long the line must stay silent before pending bytes are handed over. A USB adapter
    /// may hold bytes for up to 16 ms, so a frame can pause that long in the middle.
    static constexpr int QuietMs = 40;

    /// Takes the bytes of one read; returns the batches complete now, in order. Afterwards
    /// fewer than 49 bytes are pending.
    QList<QByteArray> Take(QByteArrayView bytes);
    /// The line went quiet: a pending configuration frame goes out, fragments are dropped.
    QList<QByteArray> Flush();

    bool HasPending() const { return !pending_.isEmpty(); }
    qsizetype PendingSize() const { return pending_.size(); }

private:
    QList<QByteArray> Drain(bool quiet);

    QByteArray pending_;
    bool boundary_ = true;  ///< a reply may begin at the first pending byte
};

}  // namespace kv480
