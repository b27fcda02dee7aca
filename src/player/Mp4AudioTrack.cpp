/*
 * Reads the AAC packets of an unfragmented MP4 file through the file's own index. open() has
 * parse() walk the boxes once: the time and chunk runs are kept in memory, while packet sizes and
 * chunk offsets stay in the file and are fetched when needed. A cursor ties the packet number to
 * its time run, chunk and byte offset; next() returns the packet there and moves on, and seek()
 * works out a new cursor from a time. They share one file position, so each read of a table or
 * packet seeks first.
 */
#include "Mp4AudioTrack.h"

#include <algorithm>
#include <limits>

namespace kalvoro {

namespace {

// Bounds on what a recording of ours can hold; anything beyond goes to the general demuxer.
constexpr uint64_t maxSmallBox = 1 << 20;
// next() ends the stream at a packet larger than this instead of reading it.
constexpr uint32_t maxPacketBytes = 1 << 20;
// The number of packet sizes fetched at once: 1024 entries of four bytes make a read of 4 KiB.
constexpr uint32_t sizeBlock = 1024;
// Times beyond this (in any timescale) are nonsense in a recording; keeping every time below
// it keeps the arithmetic on them far from overflowing.
constexpr uint64_t maxTime = uint64_t(1) << 46;

// Packs four characters in file order, so "moov" becomes 0x6d6f6f76. The fifth array element is
// the terminating zero. The uint8_t casts keep a negative char from spreading its sign over the
// higher bits.
constexpr uint32_t fourCC(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
           uint32_t(uint8_t(code[3]));
}

// A big-endian reader over bytes already in memory; every read past the end yields 0 and
// marks the reader failed.
class Bytes
{
public:
    // Holds a view only: the bytes must outlive the reader and whatever take() returns.
    explicit Bytes(QByteArrayView data) : m_data(data) {}

    bool ok() const { return m_ok; }
    qsizetype left() const { return m_data.size() - m_at; }
    void skip(qsizetype count)
    {
        // A failure lasts and moves the reader to the end, so a parser can read several fields in
        // a row and check ok() once.
        if (count < 0 || count > left()) {
            m_ok = false;
            m_at = m_data.size();
            return;
        }
        m_at += count;
    }
    uint64_t read(int bytes)
    {
        if (bytes > left()) {
            m_ok = false;
            m_at = m_data.size();
            return 0;
        }
        // The first byte ends up highest: 01 02 reads as 0x0102, or 258. Up to eight bytes fit the
        // result.
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | uint8_t(m_data[m_at++]);
        return value;
    }
    uint32_t u8() { return uint32_t(read(1)); }
    uint32_t u16() { return uint32_t(read(2)); }
    uint32_t u32() { return uint32_t(read(4)); }
    uint64_t u64() { return read(8); }
    QByteArrayView take(qsizetype count)
    {
        if (count < 0 || count > left()) {
            m_ok = false;
            m_at = m_data.size();
            return {};
        }
        const QByteArrayView part = m_data.sliced(m_at, count);
        m_at += count;
        return part;
    }
    // An MPEG-4 descriptor's length: up to four bytes of seven bits each.
    uint32_t descriptorLength()
    {
        // The top bit of a byte says that another follows: 81 05 gives 1 * 128 + 5 = 133. Reading
        // stops after the fourth byte even if its top bit is set.
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) {
            const uint32_t byte = u8();
            length = length << 7 | (byte & 0x7f);
            if (!(byte & 0x80))
                break;
        }
        return length;
    }

private:
    QByteArrayView m_data;
    qsizetype m_at = 0;
    bool m_ok = true;
};

// Positions are absolute offsets in the file, with `end` one past the box's last byte.
struct Box
{
    uint32_t type = 0;
    uint64_t content = 0; // first byte after the header
    uint64_t end = 0;
};

// The box at `at` within a parent ending at `limit`, or nothing when its header does not fit.
std::optional<Box> boxAt(QFile &file, uint64_t at, uint64_t limit)
{
    if (at + 8 > limit || !file.seek(qint64(at)))
        return std::nullopt;
    // Sixteen bytes cover the long header too. Fewer may come back near the end of the file, which
    // matters only if a field that is needed is missing.
    const QByteArray header = file.read(16);
    Bytes bytes(header);
    uint64_t size = bytes.u32();
    Box box;
    box.type = bytes.u32();
    box.content = at + 8;
    // A size of 1 means the real size follows in 64 bits and makes the header 16 bytes long; a
    // size of 0 means the box reaches to the end of its parent.
    if (size == 1) {
        size = bytes.u64();
        box.content = at + 16;
    } else if (size == 0) {
        size = limit - at;
    }
    // The size must cover the header and stay inside the parent. As it is at least 8, a loop that
    // goes on from `end` always moves forward.
    if (!bytes.ok() || size < box.content - at || size > limit - at)
        return std::nullopt;
    box.end = at + size;
    return box;
}

// The first child of the given type, searching the parent's content.
std::optional<Box> child(QFile &file, const Box &parent, uint32_t type)
{
    // A broken header ends the search, since the start of the next box depends on this one's size.
    for (uint64_t at = parent.content; at < parent.end;) {
        const std::optional<Box> box = boxAt(file, at, parent.end);
        if (!box)
            return std::nullopt;
        if (box->type == type)
            return box;
        at = box->end;
    }
    return std::nullopt;
}

std::optional<QByteArray> contentOf(QFile &file, const Box &box)
{
    const uint64_t size = box.end - box.content;
    // The limit comes before the read, so a damaged size cannot ask for a huge buffer. A content
    // of exactly 1 MiB still passes.
    if (size > maxSmallBox || !file.seek(qint64(box.content)))
        return std::nullopt;
    QByteArray data = file.read(qint64(size));
    if (uint64_t(data.size()) != size)
        return std::nullopt;
    return data;
}

// The AudioSpecificConfig inside an 'esds' box's ES descriptor, when the stream is AAC.
std::optional<QByteArray> aacConfig(QByteArrayView esds)
{
    // Three nested descriptors are expected in order: 0x03 for the stream, 0x04 for the decoder
    // settings and 0x05 for the bytes wanted. The lengths of the outer two are read only to get
    // past them.
    Bytes bytes(esds);
    bytes.skip(4); // version and flags
    if (bytes.u8() != 0x03)
        return std::nullopt;
    bytes.descriptorLength();
    bytes.skip(2); // ES_ID
    // The flags announce optional fields: 0x80 and 0x20 two bytes each, 0x40 a text led by its
    // length byte. Skipping the wrong amount would put the next tag out of place.
    const uint32_t flags = bytes.u8();
    if (flags & 0x80)
        bytes.skip(2);
    if (flags & 0x40)
        bytes.skip(bytes.u8());
    if (flags & 0x20)
        bytes.skip(2);
    if (bytes.u8() != 0x04)
        return std::nullopt;
    bytes.descriptorLength();
    const uint32_t objectType = bytes.u8();
    bytes.skip(12); // stream type, buffer size, bit rates
    if (objectType != 0x40 || bytes.u8() != 0x05)
        return std::nullopt;
    const uint32_t length = bytes.descriptorLength();
    const QByteArrayView config = bytes.take(qsizetype(length));
    // One check covers all the reads above, because a reader that has failed stays failed.
    if (!bytes.ok() || config.isEmpty())
        return std::nullopt;
    return config.toByteArray();
}

} // namespace

std::unique_ptr<Mp4AudioTrack> Mp4AudioTrack::open(const QString &path)
{
    std::unique_ptr<Mp4AudioTrack> track(new Mp4AudioTrack);
    track->m_file.setFileName(path);
    // A file that cannot be opened and one that parse() refuses both give null, so no half-parsed
    // track gets out.
    if (!track->m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !track->parse())
        return nullptr;
    // From the very first packet: the decoder needs the priming to overlap from.
    track->enterChunk(track->m_cursor);
    return track;
}

bool Mp4AudioTrack::parse()
{
    const uint64_t fileSize = uint64_t(m_file.size());
    std::optional<Box> moov;
    // The index may stand before or after the audio data, so the walk covers the whole file. Going
    // on past the index also finds a later fragment, which refuses the file.
    for (uint64_t at = 0; at < fileSize;) {
        const std::optional<Box> box = boxAt(m_file, at, fileSize);
        if (!box && moov)
            break; // a file cut short after its index still plays what it holds
        if (!box)
            return false;
        if (box->type == fourCC("moof"))
            return false; // fragmented: not a file of ours
        if (box->type == fourCC("moov"))
            moov = box;
        at = box->end;
    }
    if (!moov)
        return false;

    // The movie header's timescale is the unit of edit durations, while media times use
    // m_timescale. Without that header both values stay 0, no delay is applied and the duration
    // comes from the media header.
    int64_t movieTimescale = 0;
    uint64_t movieDuration = 0;
    if (const auto mvhd = child(m_file, *moov, fourCC("mvhd"))) {
        const std::optional<QByteArray> data = contentOf(m_file, *mvhd);
        if (!data)
            return false;
        Bytes bytes(*data);
        const uint32_t version = bytes.u8();
        bytes.skip(3);
        // Skips the two dates, which take eight bytes each in version 1 and four in version 0.
        bytes.skip(version == 1 ? 16 : 8);
        movieTimescale = bytes.u32();
        movieDuration = version == 1 ? bytes.u64() : bytes.u32();
        if (!bytes.ok())
            return false;
    }

    // The first sound track.
    for (uint64_t at = moov->content; at < moov->end;) {
        const std::optional<Box> trak = boxAt(m_file, at, moov->end);
        if (!trak)
            return false;
        // Moved on before the checks below, so that their `continue` reaches the next box.
        at = trak->end;
        if (trak->type != fourCC("trak"))
            continue;
        const auto mdia = child(m_file, *trak, fourCC("mdia"));
        const auto hdlr = mdia ? child(m_file, *mdia, fourCC("hdlr")) : std::nullopt;
        const auto handler = hdlr ? contentOf(m_file, *hdlr) : std::nullopt;
        // The handler type lies in bytes 8 to 11; the size is tested first because slicing past
        // the end is not allowed.
        if (!handler || handler->size() < 12 || Bytes(QByteArrayView(*handler).sliced(8, 4)).u32() != fourCC("soun"))
            continue;

        // From here on the sound track is chosen: a defect refuses the file instead of moving on
        // to another track.
        const auto mdhd = child(m_file, *mdia, fourCC("mdhd"));
        const auto media = mdhd ? contentOf(m_file, *mdhd) : std::nullopt;
        if (!media)
            return false;
        Bytes header(*media);
        const uint32_t version = header.u8();
        header.skip(3);
        header.skip(version == 1 ? 16 : 8);
        m_timescale = header.u32();
        const uint64_t mediaDuration = version == 1 ? header.u64() : header.u32();
        // The timescale divides times further down, so zero is refused.
        if (!header.ok() || m_timescale <= 0)
            return false;

        // The edit list: leading empty edits delay the track, the first real edit says
        // where presentation starts (past the encoder's priming).
        uint64_t emptyDuration = 0;
        int64_t mediaStart = 0;
        bool edited = false;
        uint64_t editedDuration = 0;
        if (const auto edts = child(m_file, *trak, fourCC("edts"))) {
            if (const auto elst = child(m_file, *edts, fourCC("elst"))) {
                const std::optional<QByteArray> data = contentOf(m_file, *elst);
                if (!data)
                    return false;
                Bytes edits(*data);
                const uint32_t editVersion = edits.u8();
                edits.skip(3);
                const uint32_t count = edits.u32();
                for (uint32_t i = 0; i < count && edits.ok(); ++i) {
                    const uint64_t segment = editVersion == 1 ? edits.u64() : edits.u32();
                    // A version 0 time must pass through int32_t to keep its sign: 0xffffffff
                    // becomes -1, the mark of an empty edit, and not 4294967295.
                    const int64_t time = editVersion == 1 ? int64_t(edits.u64()) : int32_t(edits.u32());
                    edits.skip(4); // rate
                    if (!edits.ok())
                        return false;
                    if (segment > maxTime || time > int64_t(maxTime))
                        return false;
                    // Counts every edit, empty ones included, even after the start has been found.
                    // The box holds at most 1 MiB, so fewer than 2^17 entries of up to 2^46 each,
                    // and the sum stays below 2^63.
                    editedDuration += segment;
                    if (edited)
                        continue;
                    if (time < 0) {
                        emptyDuration += segment;
                    } else {
                        mediaStart = time;
                        edited = true;
                    }
                }
            }
        }
        int64_t delay = 0;
        // Converts from movie to media units: an empty edit of 500 at 1000 per second is a delay
        // of 24000 at 48000 per second. Working in double and capping the result avoids an integer
        // overflow.
        if (emptyDuration > 0 && movieTimescale > 0)
            delay = int64_t(
                std::min(double(emptyDuration) * double(m_timescale) / double(movieTimescale), double(maxTime)));
        // next() subtracts this from the decoding time. With a start of 1024 and no delay the
        // first packet gets -1024; with a delay of 24000 the offset is -22976 and the first packet
        // gets 22976.
        m_timeOffset = mediaStart - delay;

        const auto minf = child(m_file, *mdia, fourCC("minf"));
        const auto stbl = minf ? child(m_file, *minf, fourCC("stbl")) : std::nullopt;
        if (!stbl)
            return false;

        // The sample description: one AAC entry.
        const auto stsd = child(m_file, *stbl, fourCC("stsd"));
        const auto description = stsd ? contentOf(m_file, *stsd) : std::nullopt;
        if (!description)
            return false;
        {
            Bytes bytes(*description);
            bytes.skip(4);
            // Exactly one description is accepted, which is why the description index in the chunk
            // runs can be skipped later.
            if (bytes.u32() != 1)
                return false;
            const uint32_t entrySize = bytes.u32();
            // The 36 bytes are the entry's 8-byte header and the 28 bytes of fixed fields read
            // below. The test also keeps the subtraction of 8 from going negative.
            if (bytes.u32() != fourCC("mp4a") || entrySize < 36)
                return false;
            Bytes entry(bytes.take(qsizetype(entrySize) - 8));
            if (!bytes.ok())
                return false;
            entry.skip(8); // reserved, data reference
            const uint32_t soundVersion = entry.u16();
            entry.skip(6);
            m_channels = int(entry.u16());
            entry.skip(6);
            // The rate is a 16.16 fixed-point number whose upper half is whole hertz: 0xbb800000
            // gives 48000.
            m_sampleRate = int(entry.u32() >> 16);
            // Versions 1 and 2 put extra fields before the child boxes; unless they are skipped,
            // the loop below would read them as a box header.
            if (soundVersion == 1)
                entry.skip(16);
            else if (soundVersion == 2)
                entry.skip(36);
            // The entry's child boxes, one of them 'esds'.
            while (entry.ok() && entry.left() >= 8) {
                const uint32_t size = entry.u32();
                const uint32_t type = entry.u32();
                if (size < 8)
                    return false;
                const QByteArrayView content = entry.take(qsizetype(size) - 8);
                if (!entry.ok())
                    return false;
                if (type == fourCC("esds")) {
                    const std::optional<QByteArray> config = aacConfig(content);
                    if (!config)
                        return false;
                    m_decoderConfig = *config;
                    break;
                }
            }
            if (m_decoderConfig.isEmpty())
                return false;
        }

        // Loads a whole table and finds nothing when it is larger than contentOf() allows. The
        // size and offset tables are handled separately below and have no such limit.
        const auto readTable = [&](uint32_t type) -> std::optional<QByteArray> {
            const auto box = child(m_file, *stbl, type);
            return box ? contentOf(m_file, *box) : std::nullopt;
        };

        const std::optional<QByteArray> stts = readTable(fourCC("stts"));
        if (!stts)
            return false;
        {
            Bytes bytes(*stts);
            bytes.skip(4);
            const uint32_t count = bytes.u32();
            // The count is held against the bytes present before memory is reserved for it. The
            // product needs 64 bits: 0x20000000 * 8 would wrap to 0 in 32.
            if (!bytes.ok() || uint64_t(count) * 8 > uint64_t(bytes.left()))
                return false;
            m_timeRuns.reserve(count);
            uint64_t totalTime = 0;
            for (uint32_t i = 0; i < count; ++i) {
                // Braces evaluate their parts from left to right, so the two reads follow the
                // order in the file.
                const TimeRun run{bytes.u32(), bytes.u32()};
                totalTime += uint64_t(run.count) * run.delta;
                if (totalTime > maxTime)
                    return false;
                // An empty run is dropped because next() leaves a run when its counter, already
                // raised by one, equals the run's count, and seek() uses the count less one.
                if (run.count > 0)
                    m_timeRuns.push_back(run);
            }
        }

        const std::optional<QByteArray> stsc = readTable(fourCC("stsc"));
        if (!stsc)
            return false;
        {
            Bytes bytes(*stsc);
            bytes.skip(4);
            const uint32_t count = bytes.u32();
            if (!bytes.ok() || uint64_t(count) * 12 > uint64_t(bytes.left()))
                return false;
            m_chunkRuns.reserve(count);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t first = bytes.u32();
                const uint32_t samples = bytes.u32();
                bytes.skip(4); // description index
                // Runs start at chunk 1 and ascend; a run of empty chunks is not ours.
                if (first == 0 || samples == 0 || (!m_chunkRuns.empty() && first - 1 <= m_chunkRuns.back().firstChunk))
                    return false;
                // The file numbers chunks from 1, the code from 0. Strictly rising starts keep the
                // differences in seek() positive, and the test for empty chunks above keeps it
                // from dividing by zero.
                m_chunkRuns.push_back({first - 1, samples});
            }
            // With a first run starting at chunk 0, every chunk belongs to a run.
            if (m_chunkRuns.empty() || m_chunkRuns.front().firstChunk != 0)
                return false;
        }

        const auto stsz = child(m_file, *stbl, fourCC("stsz"));
        // Only the 12-byte head is read here, as the table grows with the length of the recording;
        // sampleSize() fetches its entries in blocks.
        if (!stsz || stsz->end - stsz->content < 12 || !m_file.seek(qint64(stsz->content)))
            return false;
        {
            const QByteArray head = m_file.read(12);
            Bytes bytes(head);
            bytes.skip(4);
            // A size other than 0 holds for every packet, and then no table is needed.
            m_constantSize = bytes.u32();
            m_sampleCount = bytes.u32();
            m_sizeTable = stsz->content + 12;
            if (!bytes.ok() || (m_constantSize == 0 && uint64_t(m_sampleCount) * 4 > stsz->end - m_sizeTable))
                return false;
        }

        auto stco = child(m_file, *stbl, fourCC("stco"));
        // Chunk offsets are stored in 32 bits in one kind of box or in 64 bits in the other; the
        // width decides how chunkOffset() finds an entry.
        m_wideOffsets = !stco;
        if (!stco)
            stco = child(m_file, *stbl, fourCC("co64"));
        if (!stco || stco->end - stco->content < 8 || !m_file.seek(qint64(stco->content)))
            return false;
        {
            const QByteArray head = m_file.read(8);
            Bytes bytes(head);
            bytes.skip(4);
            m_chunkCount = bytes.u32();
            m_offsetTable = stco->content + 8;
            if (!bytes.ok() || uint64_t(m_chunkCount) * (m_wideOffsets ? 8 : 4) > stco->end - m_offsetTable)
                return false;
        }
        // The last run has to start at a chunk that exists. A file with no packets passes, since
        // next() ends before using a chunk.
        if (m_chunkRuns.back().firstChunk >= std::max<uint32_t>(m_chunkCount, 1) && m_sampleCount > 0)
            return false;

        // The presented length: what the edit list spans, else the media less its start.
        if (edited && editedDuration > 0 && movieTimescale > 0)
            m_duration = double(editedDuration) / double(movieTimescale);
        else if (movieDuration > 0 && movieTimescale > 0)
            m_duration = double(movieDuration) / double(movieTimescale);
        else
            m_duration = std::max(0.0, (double(mediaDuration) - double(m_timeOffset)) / double(m_timescale));
        // The rate field can be 0; the media timescale then stands in for it.
        if (m_sampleRate <= 0)
            m_sampleRate = int(m_timescale);
        return true;
    }
    return false;
}

// Keeps one block of sizes in memory. A packet outside it loads a new block starting at that
// packet, so reading forward costs one file access per 1024 packets. The packet must be below
// m_sampleCount, or the subtraction for the block's length would wrap; next() and seek() both see
// to that.
std::optional<uint32_t> Mp4AudioTrack::sampleSize(uint32_t sample)
{
    if (m_constantSize != 0)
        return m_constantSize;
    if (sample < m_sizesFrom || sample >= m_sizesFrom + m_sizes.size()) {
        m_sizes.clear();
        m_sizesFrom = sample;
        const uint32_t count = std::min(sizeBlock, m_sampleCount - sample);
        if (!m_file.seek(qint64(m_sizeTable + uint64_t(sample) * 4)))
            return std::nullopt;
        const QByteArray block = m_file.read(qint64(count) * 4);
        Bytes bytes(block);
        // After a short read only whole entries are kept, and the test below tells whether the
        // wanted one is among them.
        for (uint32_t i = 0; i * 4 + 4 <= uint32_t(block.size()); ++i)
            m_sizes.push_back(bytes.u32());
        if (sample >= m_sizesFrom + m_sizes.size())
            return std::nullopt;
    }
    return m_sizes[sample - m_sizesFrom];
}

std::optional<uint64_t> Mp4AudioTrack::chunkOffset(uint32_t chunk)
{
    if (chunk >= m_chunkCount)
        return std::nullopt;
    const int width = m_wideOffsets ? 8 : 4;
    if (!m_file.seek(qint64(m_offsetTable + uint64_t(chunk) * uint64_t(width))))
        return std::nullopt;
    const QByteArray entry = m_file.read(width);
    if (entry.size() != width)
        return std::nullopt;
    return Bytes(entry).read(width);
}

// Finds the chunk's run by stepping forward only, so the cursor's run must not lie beyond the
// chunk. With runs starting at chunks 0 and 10, entering chunk 10 moves to the second. After the
// last chunk no offset is known, which makes next() stop.
void Mp4AudioTrack::enterChunk(Cursor &cursor)
{
    while (cursor.chunkRun + 1 < m_chunkRuns.size() && m_chunkRuns[cursor.chunkRun + 1].firstChunk <= cursor.chunk)
        ++cursor.chunkRun;
    const std::optional<uint64_t> offset = chunkOffset(cursor.chunk);
    cursor.offset = offset.value_or(0);
    cursor.offsetKnown = offset.has_value();
}

std::optional<Mp4AudioTrack::Packet> Mp4AudioTrack::next()
{
    Cursor &c = m_cursor;
    // Any of the three ends the stream: no packets left, no time for the next one, or no known
    // place in the file.
    if (c.sample >= m_sampleCount || c.timeRun >= m_timeRuns.size() || !c.offsetKnown)
        return std::nullopt;
    const std::optional<uint32_t> size = sampleSize(c.sample);
    // The size is fetched before this seek because sampleSize() may move the file position itself.
    if (!size || *size == 0 || *size > maxPacketBytes || !m_file.seek(qint64(c.offset)))
        return std::nullopt;
    Packet packet;
    packet.data = m_file.read(*size);
    if (uint32_t(packet.data.size()) != *size)
        return std::nullopt; // the file ends inside the packet
    packet.pts = c.dts - m_timeOffset;
    packet.duration = m_timeRuns[c.timeRun].delta;

    // The cursor moves only after the packet has been read in full, so a failed call leaves it
    // where it was.
    ++c.sample;
    // Uses this packet's own delta, so it has to come before the step to the next time run.
    c.dts += m_timeRuns[c.timeRun].delta;
    if (++c.sampleInTimeRun == m_timeRuns[c.timeRun].count) {
        ++c.timeRun;
        c.sampleInTimeRun = 0;
    }
    // Packets within a chunk lie back to back. Only at a chunk's end does the offset come from the
    // table again, through enterChunk().
    c.offset += *size;
    if (++c.sampleInChunk == samplesInChunk(c.chunkRun)) {
        ++c.chunk;
        c.sampleInChunk = 0;
        enterChunk(c);
    }
    return packet;
}

// Moves to the packet whose decoding time covers `pts`. With packets of 1024 and an offset of
// 1024, a `pts` of 48000 gives packet 46, decoded at 47104 and presented at 46080, one before the
// packet that holds 48000. Times below 0 go to the start.
void Mp4AudioTrack::seek(int64_t pts)
{
    Cursor c;
    // The packet: walk the time runs (a handful for an AAC track). Compared by decoding
    // time, which lies the priming before presentation: the decoder starts a packet early
    // and has warmed up by `pts`, as with FFmpeg's own MP4 seek.
    const int64_t target = std::max<int64_t>(pts, 0);
    uint64_t sample = 0;
    // Adds up packets and time of the runs passed. The last run takes any later time too, so a
    // target past the end lands on its last packet.
    for (; c.timeRun < m_timeRuns.size(); ++c.timeRun) {
        const TimeRun &run = m_timeRuns[c.timeRun];
        const int64_t span = int64_t(run.count) * run.delta;
        if (target < c.dts + span || c.timeRun + 1 == m_timeRuns.size()) {
            // A run whose packets have no length gives its first packet instead of a division by
            // zero.
            const int64_t inRun = run.delta > 0 ? (target - c.dts) / run.delta : 0;
            c.sampleInTimeRun = uint32_t(std::clamp<int64_t>(inRun, 0, run.count - 1));
            sample += c.sampleInTimeRun;
            c.dts += int64_t(c.sampleInTimeRun) * run.delta;
            break;
        }
        sample += run.count;
        c.dts += span;
    }
    // Happens when the time table covers more packets than the size table has.
    if (sample >= m_sampleCount) {
        c.sample = m_sampleCount; // past the end: `next` has nothing more
        m_cursor = c;
        return;
    }
    c.sample = uint32_t(sample);
    // Its chunk, then its place in the chunk.
    uint64_t before = 0;
    for (c.chunkRun = 0;; ++c.chunkRun) {
        // `before` counts the packets in the runs passed. With ten chunks of 4 and then chunks of
        // 3, packet 46 has 40 before it and is 6 into the second run: chunk 10 + 6 / 3 = 12, place
        // 0. The last run has no upper end, so the loop stops there at the latest.
        const ChunkRun &run = m_chunkRuns[c.chunkRun];
        if (c.chunkRun + 1 < m_chunkRuns.size()) {
            const uint64_t samples =
                uint64_t(m_chunkRuns[c.chunkRun + 1].firstChunk - run.firstChunk) * run.samplesPerChunk;
            if (before + samples <= c.sample) {
                before += samples;
                continue;
            }
        }
        const uint64_t into = c.sample - before;
        c.chunk = uint32_t(run.firstChunk + into / run.samplesPerChunk);
        c.sampleInChunk = uint32_t(into % run.samplesPerChunk);
        break;
    }
    const std::optional<uint64_t> offset = chunkOffset(c.chunk);
    c.offsetKnown = offset.has_value();
    c.offset = offset.value_or(0);
    // The table gives the place of the chunk's first packet, so the sizes of those ahead of the
    // target are added. If one cannot be read the offset counts as unknown and next() returns
    // nothing.
    for (uint32_t i = c.sample - c.sampleInChunk; i < c.sample && c.offsetKnown; ++i) {
        const std::optional<uint32_t> size = sampleSize(i);
        c.offsetKnown = size.has_value();
        c.offset += size.value_or(0);
    }
    // Replaced as a whole, so nothing of the old position remains and a seek also works after
    // next() has run out.
    m_cursor = c;
}

} // namespace kalvoro
