#include "link/FrameAssembler.h"

#include "link/Protocol.h"

namespace kv480 {

namespace {

inline bool CanStartFrame(quint8 b) {
    return b == StartMarker || b == ReplyMarker;
}

inline bool IsReplyCode(quint8 b) {
    return b == ProgrammedReply || b == OutputFaultReply || b == SensorFaultReply ||
           b == OutputAdjustedReply;
}

// Where a good marked frame (its check byte matches and its fields are possible) starts inside the
// 25 bytes at `p` (never at `p` itself): its offset, 0 when none does, -1 when bytes still to come
// decide. Replies are not looked for: without a checksum, two bytes inside a damaged frame could
// pass for one.
qsizetype GoodFrameInside(const quint8* p, qsizetype n, bool quiet) {
    for (qsizetype k = 1; k < StatusFrameLength; ++k) {
        if (p[k] != StartMarker)
            continue;
        const quint8* q = p + k;
        const qsizetype m = n - k;
        if (m >= StatusFrameLength && q[24] == EndMarker && GoodStatusFrame(q))
            return k;
        if (m >= ConfigFrameLength && q[12] == EndMarker && GoodConfigFrame(q) &&
            (m >= StatusFrameLength || quiet))
            return k;
        if (m < StatusFrameLength && !quiet)
            return -1;
    }
    return 0;
}

}  // namespace

QList<QByteArray> FrameAssembler::Take(QByteArrayView bytes) {
    // A read that finds nothing pending begins a notification: a reply may stand there.
    if (pending_.isEmpty())
        boundary_ = true;
    pending_.append(bytes.data(), bytes.size());
    return Drain(false);
}

QList<QByteArray> FrameAssembler::Flush() {
    return Drain(true);
}

QList<QByteArray> FrameAssembler::Drain(bool quiet) {
    QList<QByteArray> batches;
    const auto* data = reinterpret_cast<const quint8*>(pending_.constData());
    const qsizetype size = pending_.size();
    qsizetype pos = 0;
    // Whether a reply may begin at `pos`: a reply has no checksum, so two bytes inside a
    // damaged or torn frame could pass for one; it is heard only where a notification or a
    // frame begins.
    bool boundary = boundary_;
    auto emitBatch = [&](qsizetype length) {
        batches.append(QByteArray(reinterpret_cast<const char*>(data + pos), length));
        pos += length;
        boundary = true;
    };
    // A lone marker byte where a reply may begin is stray, and the byte behind it may
    // begin one just as well; anything longer skipped is part of something torn.
    auto skip = [&](qsizetype length) {
        if (length > 1 || pos + length >= size || !CanStartFrame(data[pos + length]))
            boundary = false;
        pos += length;
    };
    while (true) {
        if (pos < size && !CanStartFrame(data[pos])) {
            while (pos < size && !CanStartFrame(data[pos]))
                ++pos;
            boundary = false;
        }
        const qsizetype n = size - pos;
        if (n == 0)
            break;
        const quint8* p = data + pos;
        const bool reply = boundary && n >= ReplyLength && IsReplyCode(p[1]);
        if (p[0] == ReplyMarker) {
            if (!boundary) {
                skip(1);
            } else if (reply) {
                emitBatch(ReplyLength);
            } else if (n >= ReplyLength || quiet) {
                // No code follows: a stray byte, which must not take the start of a frame
                // behind it along. Alone it would change nothing anyway.
                skip(1);
            } else {
                break;
            }
            continue;
        }
        const bool statusMarkers = n >= StatusFrameLength && p[24] == EndMarker;
        if (statusMarkers && GoodStatusFrame(p)) {
            emitBatch(StatusFrameLength);
            continue;
        }
        const bool config = n >= ConfigFrameLength && p[12] == EndMarker && GoodConfigFrame(p);
        if (config && (n >= StatusFrameLength || quiet)) {
            emitBatch(ConfigFrameLength);
            continue;
        }
        if (statusMarkers) {
            // Both markers and a wrong checksum or impossible fields: a damaged status frame, or a
            // stray start byte whose 25th byte happens to be an end marker in front of a good
            // frame.
            const qsizetype inside = GoodFrameInside(p, n, quiet);
            if (inside < 0)
                break;
            if (inside == 0) {
                emitBatch(StatusFrameLength);
                continue;
            }
        } else if (n < StatusFrameLength && !quiet) {
            break;
        }
        // No frame starts here. Where a notification begins, a start marker with a reply code
        // behind it is that reply in its other form.
        if (reply) {
            emitBatch(ReplyLength);
            continue;
        }
        // The bytes at the head are no frame: skip them up to the next byte that may start
        // one, so that a good frame behind them is still found. A fragment is never handed
        // over: read over the stale rest of the receive buffer it could pass for a frame.
        qsizetype k = 1;
        while (k < n && !CanStartFrame(p[k]))
            ++k;
        skip(k);
    }
    pending_.remove(0, pos);
    boundary_ = boundary;
    return batches;
}

}  // namespace kv480
