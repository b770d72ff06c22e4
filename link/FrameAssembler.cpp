#include "link/FrameAssembler.h"

#include "link/Protocol.h"

namespace kv480 {

namespace {

inline bool CanStartFrame(quint8 b) {
    return b == StartMarker || b == ReplyMarker;
}

}  // namespace

QList<QByteArray> FrameAssembler::Take(QByteArrayView bytes) {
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
    auto emitBatch = [&](qsizetype length) {
        batches.append(QByteArray(reinterpret_cast<const char*>(data + pos), length));
        pos += length;
    };
    while (true) {
        while (pos < size && !CanStartFrame(data[pos]))
            ++pos;
        const qsizetype n = size - pos;
        if (n == 0)
            break;
        const quint8* p = data + pos;
        if (p[0] == ReplyMarker) {
            if (n >= ReplyLength) {
                emitBatch(ReplyLength);
            } else if (quiet) {
                ++pos;  // a lone reply marker carries no code
            } else {
                break;
            }
            continue;
        }
        const bool statusMarkers = n >= StatusFrameLength && p[24] == EndMarker;
        if (statusMarkers && ChecksumOk(p, StatusFrameLength)) {
            emitBatch(StatusFrameLength);
            continue;
        }
        const bool config =
            n >= ConfigFrameLength && p[12] == EndMarker && ChecksumOk(p, ConfigFrameLength);
        if (config && (n >= StatusFrameLength || quiet)) {
            emitBatch(ConfigFrameLength);
            continue;
        }
        if (statusMarkers) {
            emitBatch(StatusFrameLength);
            continue;
        }
        if (n < StatusFrameLength && !quiet)
            break;
        // The bytes at the head are no frame: skip them up to the next byte that may start
        // one, so that a good frame behind them is still found. A fragment is never handed
        // over: read over the stale rest of the receive buffer it could pass for a frame.
        qsizetype k = 1;
        while (k < n && !CanStartFrame(p[k]))
            ++k;
        pos += k;
    }
    pending_.remove(0, pos);
    return batches;
}

}  // namespace kv480
