/*
 * Enciphers and deciphers byte arrays with AES-128, -192 or -256 in ECB, CBC, CFB or OFB mode,
 * with zero, PKCS7 or ISO padding. encode and decode check the IV and expand the key once into a
 * schedule. They then walk the data block by block, keeping the chaining value in one block-sized
 * buffer. The round helpers work on whatever m_state points at, so each caller points it at its
 * buffer before encryptState or decryptState and clears it before returning. decode leaves padding
 * in place; removePadding strips it afterwards, and the static forms build a one-use cipher per
 * call.
 */
#include "aescipher.h"

#include <cstring>
#include <utility>

namespace {

const quint8 kSBox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// Read only by invSubBytes, while deciphering.
const quint8 kInvSBox[256] = {
    0x52, 0x09, 0x6a, 0xd5, 0x30, 0x36, 0xa5, 0x38, 0xbf, 0x40, 0xa3, 0x9e, 0x81, 0xf3, 0xd7, 0xfb,
    0x7c, 0xe3, 0x39, 0x82, 0x9b, 0x2f, 0xff, 0x87, 0x34, 0x8e, 0x43, 0x44, 0xc4, 0xde, 0xe9, 0xcb,
    0x54, 0x7b, 0x94, 0x32, 0xa6, 0xc2, 0x23, 0x3d, 0xee, 0x4c, 0x95, 0x0b, 0x42, 0xfa, 0xc3, 0x4e,
    0x08, 0x2e, 0xa1, 0x66, 0x28, 0xd9, 0x24, 0xb2, 0x76, 0x5b, 0xa2, 0x49, 0x6d, 0x8b, 0xd1, 0x25,
    0x72, 0xf8, 0xf6, 0x64, 0x86, 0x68, 0x98, 0x16, 0xd4, 0xa4, 0x5c, 0xcc, 0x5d, 0x65, 0xb6, 0x92,
    0x6c, 0x70, 0x48, 0x50, 0xfd, 0xed, 0xb9, 0xda, 0x5e, 0x15, 0x46, 0x57, 0xa7, 0x8d, 0x9d, 0x84,
    0x90, 0xd8, 0xab, 0x00, 0x8c, 0xbc, 0xd3, 0x0a, 0xf7, 0xe4, 0x58, 0x05, 0xb8, 0xb3, 0x45, 0x06,
    0xd0, 0x2c, 0x1e, 0x8f, 0xca, 0x3f, 0x0f, 0x02, 0xc1, 0xaf, 0xbd, 0x03, 0x01, 0x13, 0x8a, 0x6b,
    0x3a, 0x91, 0x11, 0x41, 0x4f, 0x67, 0xdc, 0xea, 0x97, 0xf2, 0xcf, 0xce, 0xf0, 0xb4, 0xe6, 0x73,
    0x96, 0xac, 0x74, 0x22, 0xe7, 0xad, 0x35, 0x85, 0xe2, 0xf9, 0x37, 0xe8, 0x1c, 0x75, 0xdf, 0x6e,
    0x47, 0xf1, 0x1a, 0x71, 0x1d, 0x29, 0xc5, 0x89, 0x6f, 0xb7, 0x62, 0x0e, 0xaa, 0x18, 0xbe, 0x1b,
    0xfc, 0x56, 0x3e, 0x4b, 0xc6, 0xd2, 0x79, 0x20, 0x9a, 0xdb, 0xc0, 0xfe, 0x78, 0xcd, 0x5a, 0xf4,
    0x1f, 0xdd, 0xa8, 0x33, 0x88, 0x07, 0xc7, 0x31, 0xb1, 0x12, 0x10, 0x59, 0x27, 0x80, 0xec, 0x5f,
    0x60, 0x51, 0x7f, 0xa9, 0x19, 0xb5, 0x4a, 0x0d, 0x2d, 0xe5, 0x7a, 0x9f, 0x93, 0xc9, 0x9c, 0xef,
    0xa0, 0xe0, 0x3b, 0x4d, 0xae, 0x2a, 0xf5, 0xb0, 0xc8, 0xeb, 0xbb, 0x3c, 0x83, 0x53, 0x99, 0x61,
    0x17, 0x2b, 0x04, 0x7e, 0xba, 0x77, 0xd6, 0x26, 0xe1, 0x69, 0x14, 0x63, 0x55, 0x21, 0x0c, 0x7d,
};

// Rcon[i / Nk]; index 0 is never read.
const quint8 kRcon[11] = { 0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36 };

// Multiplies by x in the AES field: it shifts left and, when the top bit was set, folds back 0x1b.
// Example: 0x57 gives 0xae, and 0x80 gives 0x1b.
inline quint8 xtime(quint8 x)
{
    return static_cast<quint8>((x << 1) ^ ((x >> 7) * 0x1b));
}

inline uchar *bytes(QByteArray &a)
{
    return reinterpret_cast<uchar *>(a.data());
}

inline const uchar *bytes(const QByteArray &a)
{
    return reinterpret_cast<const uchar *>(a.constData());
}

// Callers pass m_blocklen, or fewer bytes for the last partial block of a stream mode.
inline void xorInto(uchar *dst, const uchar *src, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] ^= src[i];
}

} // namespace

AesCipher::AesCipher(Aes level, Mode mode, Padding padding)
    : QObject(nullptr), m_level(level), m_mode(mode), m_padding(padding)
{
    // m_nk is the key length in 32-bit words and m_nr the round count, so m_keyLen comes to 16, 24
    // or 32 bytes.
    switch (level) {
    case AES_192:
        m_nk = 6;
        m_nr = 12;
        break;
    case AES_256:
        m_nk = 8;
        m_nr = 14;
        break;
    default: // AES_128, and any out-of-range level
        m_nk = 4;
        m_nr = 10;
        break;
    }
    m_keyLen = 4 * m_nk;
}

// A fresh cipher per call means no state carries over between calls.
QByteArray AesCipher::Crypt(Aes level, Mode mode, const QByteArray &input, const QByteArray &key,
                            const QByteArray &iv, Padding padding)
{
    return AesCipher(level, mode, padding).encode(input, key, iv);
}

QByteArray AesCipher::Decrypt(Aes level, Mode mode, const QByteArray &input, const QByteArray &key,
                              const QByteArray &iv, Padding padding)
{
    return AesCipher(level, mode, padding).decode(input, key, iv);
}

QByteArray AesCipher::ExpandKey(Aes level, Mode mode, const QByteArray &key)
{
    // The padding passed here plays no part in key expansion.
    return AesCipher(level, mode, ISO).expandKey(key);
}

QByteArray AesCipher::RemovePadding(const QByteArray &data, Padding padding)
{
    const int size = data.size();
    if (size == 0)
        return data;

    switch (padding) {
    case ZERO: {
        // Every trailing zero byte goes, so data that itself ends in zeros loses them too.
        int end = size;
        while (end > 0 && data.at(end - 1) == '\0')
            --end;
        return data.left(end);
    }
    case PKCS7: {
        // Read as signed, so 0x80 and above never strip anything.
        const int n = static_cast<qint8>(data.at(size - 1));
        // Only the last byte is checked: a last byte of 4 on 16 bytes leaves 12, and a count above
        // the size leaves the data untouched.
        if (n >= 1 && n <= size)
            return data.left(size - n);
        return data;
    }
    case ISO: {
        // Skips back over zeros to the marker; without a 0x80 there, the data comes back
        // unchanged.
        int last = size - 1;
        while (last >= 0 && data.at(last) == '\0')
            --last;
        if (last >= 0 && static_cast<quint8>(data.at(last)) == 0x80)
            return data.left(last);
        return data;
    }
    }
    return data;
}

QByteArray AesCipher::encode(const QByteArray &input, const QByteArray &key, const QByteArray &iv)
{
    // An unusable IV or key, or an unknown mode, gives an empty array. Otherwise the result is the
    // padded input enciphered, a whole number of blocks long, since getPadding aligns to
    // m_blocklen.
    if (!ivUsable(iv))
        return QByteArray();
    const QByteArray schedule = expandKey(key);
    if (schedule.isNull())
        return QByteArray();

    // The padded data is enciphered in place in the result buffer.
    const QByteArray padding = getPadding(input.size(), m_blocklen);
    QByteArray out(input.size() + padding.size(), Qt::Uninitialized);
    uchar *data = bytes(out);
    std::memcpy(data, input.constData(), size_t(input.size()));
    std::memcpy(data + input.size(), padding.constData(), size_t(padding.size()));
    const int blockCount = out.size() / m_blocklen;

    QByteArray block(m_blocklen, Qt::Uninitialized);
    uchar *b = bytes(block);
    // ECB overwrites b before reading it; the other modes start their chain from the IV.
    if (m_mode != ECB)
        std::memcpy(b, iv.constData(), size_t(m_blocklen));
    // Points the round helpers at the local block; every exit resets it, so it never outlives the
    // call.
    m_state = &block;

    for (int i = 0; i < blockCount; ++i) {
        uchar *p = data + i * m_blocklen;
        switch (m_mode) {
        case ECB:
            std::memcpy(b, p, size_t(m_blocklen));
            encryptState(schedule);
            std::memcpy(p, b, size_t(m_blocklen));
            break;
        case CBC:
            // b still holds the previous ciphertext block, or the IV, so XOR then encipher chains
            // each block to the last.
            xorInto(b, p, m_blocklen);
            encryptState(schedule);
            std::memcpy(p, b, size_t(m_blocklen));
            break;
        case CFB:
            // The previous ciphertext is enciphered and XORed with the plaintext; the result is
            // both the output and the next input.
            encryptState(schedule);
            xorInto(b, p, m_blocklen);
            std::memcpy(p, b, size_t(m_blocklen));
            break;
        case OFB:
            // b is only ever enciphered again, so the keystream does not depend on the data.
            encryptState(schedule);
            xorInto(p, b, m_blocklen);
            break;
        default:
            m_state = nullptr;
            return QByteArray();
        }
    }
    m_state = nullptr;
    return out;
}

QByteArray AesCipher::decode(const QByteArray &input, const QByteArray &key, const QByteArray &iv)
{
    if (!ivUsable(iv))
        return QByteArray();
    const QByteArray schedule = expandKey(key);
    if (schedule.isNull())
        return QByteArray();

    // Block modes drop a trailing partial block; stream modes keep the input's length.
    const bool streamMode = m_mode == CFB || m_mode == OFB;
    // Example, with m_blocklen 16 and 20 input bytes: ECB and CBC yield 16 bytes, while CFB and
    // OFB yield 20, their last pass handling 4.
    const int outSize = streamMode ? input.size() : input.size() / m_blocklen * m_blocklen;
    QByteArray out(outSize, Qt::Uninitialized);
    uchar *o = bytes(out);
    const uchar *in = bytes(input);
    const int blockCount = (outSize + m_blocklen - 1) / m_blocklen;

    QByteArray block(m_blocklen, Qt::Uninitialized);
    uchar *b = bytes(block);
    if (m_mode != ECB)
        std::memcpy(b, iv.constData(), size_t(m_blocklen));
    m_state = &block;

    for (int i = 0; i < blockCount; ++i) {
        const int offset = i * m_blocklen;
        const int n = qMin(m_blocklen, outSize - offset);
        switch (m_mode) {
        case ECB:
            std::memcpy(b, in + offset, size_t(m_blocklen));
            decryptState(schedule);
            std::memcpy(o + offset, b, size_t(m_blocklen));
            break;
        case CBC:
            std::memcpy(b, in + offset, size_t(m_blocklen));
            decryptState(schedule);
            std::memcpy(o + offset, b, size_t(m_blocklen));
            // The first block is unchained with the IV, later ones with the previous ciphertext
            // read from the input.
            xorInto(o + offset, i == 0 ? bytes(iv) : in + offset - m_blocklen, m_blocklen);
            break;
        case CFB:
            // Both stream modes run the forward cipher when deciphering.
            encryptState(schedule);
            std::memcpy(o + offset, in + offset, size_t(n));
            xorInto(o + offset, b, n);
            // Only a full block can feed the next step; a partial one is always the last.
            if (n == m_blocklen)
                std::memcpy(b, in + offset, size_t(m_blocklen));
            break;
        case OFB:
            encryptState(schedule);
            std::memcpy(o + offset, in + offset, size_t(n));
            xorInto(o + offset, b, n);
            break;
        default:
            m_state = nullptr;
            return QByteArray();
        }
    }
    m_state = nullptr;
    return out;
}

QByteArray AesCipher::removePadding(const QByteArray &data)
{
    return RemovePadding(data, m_padding);
}

QByteArray AesCipher::expandKey(const QByteArray &key)
{
    // A key shorter than m_keyLen gives a null array. Otherwise word i is word i - m_nk XORed with
    // word i - 1, the latter transformed first when i is a multiple of m_nk.
    if (!keyUsable(key))
        return QByteArray();

    const int words = m_nb * (m_nr + 1);
    QByteArray schedule(4 * words, Qt::Uninitialized);
    uchar *w = bytes(schedule);
    std::memcpy(w, key.constData(), size_t(m_keyLen));

    for (int i = m_nk; i < words; ++i) {
        quint8 temp[4];
        std::memcpy(temp, w + 4 * (i - 1), 4);
        // Rotates the word left by one byte and substitutes it in one step, then adds the round
        // constant to the first byte.
        if (i % m_nk == 0) {
            const quint8 first = temp[0];
            temp[0] = kSBox[temp[1]] ^ kRcon[i / m_nk];
            temp[1] = kSBox[temp[2]];
            temp[2] = kSBox[temp[3]];
            temp[3] = kSBox[first];
        } else if (m_level == AES_256 && i % m_nk == 4) {
            for (quint8 &t : temp)
                t = kSBox[t];
        }
        for (int k = 0; k < 4; ++k)
            w[4 * i + k] = w[4 * (i - m_nk) + k] ^ temp[k];
    }

    // Surplus key bytes are kept after the schedule; the rounds never read them.
    schedule.append(key.constData() + m_keyLen, key.size() - m_keyLen);
    return schedule;
}

QByteArray AesCipher::getPadding(int currentSize, int alignment)
{
    if (alignment <= 0)
        return QByteArray();
    // With 13 bytes and alignment 16, n is 3: ZERO adds three zeros, PKCS7 three bytes of value 3,
    // and ISO 0x80 and two zeros.
    int remainder = currentSize % alignment;
    // A negative currentSize gives a negative remainder under %, which this moves into range.
    if (remainder < 0)
        remainder += alignment;
    int n = (alignment - remainder) % alignment;

    switch (m_padding) {
    case ZERO:
        return QByteArray(n, '\0');
    case PKCS7:
        // Aligned data still gets a whole block, so the last byte can always be read back as a
        // length.
        if (n == 0)
            n = alignment;
        return QByteArray(n, static_cast<char>(n));
    case ISO: {
        // ISO adds nothing to aligned data.
        if (n == 0)
            return QByteArray();
        QByteArray pad(n, '\0');
        pad[0] = static_cast<char>(0x80);
        return pad;
    }
    }
    return QByteArray();
}

void AesCipher::addRoundKey(quint8 round, const QByteArray &keySchedule)
{
    // Round key r is the m_blocklen bytes that start at r * m_blocklen in the schedule.
    xorInto(bytes(*m_state), bytes(keySchedule) + round * m_blocklen, m_blocklen);
}

void AesCipher::subBytes()
{
    uchar *s = bytes(*m_state);
    for (int i = 0; i < 16; ++i)
        s[i] = kSBox[s[i]];
}

void AesCipher::shiftRows()
{
    // Byte k sits in row k % 4, column k / 4.
    uchar *s = bytes(*m_state);
    // Row 1 rotates left by one, row 2 by two through the two swaps, and row 3 left by three, that
    // is right by one.
    uchar t = s[1];
    s[1] = s[5];
    s[5] = s[9];
    s[9] = s[13];
    s[13] = t;
    std::swap(s[2], s[10]);
    std::swap(s[6], s[14]);
    t = s[15];
    s[15] = s[11];
    s[11] = s[7];
    s[7] = s[3];
    s[3] = t;
}

void AesCipher::mixColumns()
{
    uchar *s = bytes(*m_state);
    for (int c = 0; c < 4; ++c) {
        uchar *col = s + 4 * c;
        const quint8 a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        const quint8 all = a0 ^ a1 ^ a2 ^ a3;
        // Each line yields 2·a_i ^ 3·a_(i+1) ^ a_(i+2) ^ a_(i+3): a_i ^ all drops a_i, and xtime
        // of the pair adds 2·a_i ^ 2·a_(i+1).
        col[0] = a0 ^ all ^ xtime(a0 ^ a1);
        col[1] = a1 ^ all ^ xtime(a1 ^ a2);
        col[2] = a2 ^ all ^ xtime(a2 ^ a3);
        col[3] = a3 ^ all ^ xtime(a3 ^ a0);
    }
}

void AesCipher::invSubBytes()
{
    uchar *s = bytes(*m_state);
    for (int i = 0; i < 16; ++i)
        s[i] = kInvSBox[s[i]];
}

void AesCipher::invShiftRows()
{
    uchar *s = bytes(*m_state);
    // Undoes shiftRows: row 1 right by one, row 2 by two, row 3 right by three.
    uchar t = s[13];
    s[13] = s[9];
    s[9] = s[5];
    s[5] = s[1];
    s[1] = t;
    std::swap(s[2], s[10]);
    std::swap(s[6], s[14]);
    t = s[3];
    s[3] = s[7];
    s[7] = s[11];
    s[11] = s[15];
    s[15] = t;
}

void AesCipher::invMixColumns()
{
    // The inverse matrix is the forward one times {04}x^2 + {05}: apply that factor to each
    // column, then MixColumns.
    uchar *s = bytes(*m_state);
    for (int c = 0; c < 4; ++c) {
        uchar *col = s + 4 * c;
        // u and v are {04} times the XOR of a column's opposite bytes.
        const quint8 u = xtime(xtime(col[0] ^ col[2]));
        const quint8 v = xtime(xtime(col[1] ^ col[3]));
        col[0] ^= u;
        col[1] ^= v;
        col[2] ^= u;
        col[3] ^= v;
    }
    mixColumns();
}

QByteArray AesCipher::cipher(const QByteArray &keySchedule, const QByteArray &block)
{
    // A longer block is cut and a shorter one zero-filled to m_blocklen before the single block is
    // enciphered.
    QByteArray state = block.leftJustified(m_blocklen, '\0', true);
    m_state = &state;
    encryptState(keySchedule);
    m_state = nullptr;
    return state;
}

QByteArray AesCipher::invCipher(const QByteArray &keySchedule, const QByteArray &block)
{
    // As in cipher, the block is cut or zero-filled to m_blocklen first.
    QByteArray state = block.leftJustified(m_blocklen, '\0', true);
    m_state = &state;
    decryptState(keySchedule);
    m_state = nullptr;
    return state;
}

QByteArray AesCipher::byteXor(const QByteArray &a, const QByteArray &b)
{
    // The result is as long as the shorter input.
    const int n = qMin(a.size(), b.size());
    QByteArray result(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        result[i] = static_cast<char>(a.at(i) ^ b.at(i));
    return result;
}

void AesCipher::encryptState(const QByteArray &keySchedule)
{
    // Round 0 adds only the first round key. The loop stops one short of m_nr, so the final round
    // leaves out mixColumns.
    addRoundKey(0, keySchedule);
    for (int round = 1; round < m_nr; ++round) {
        subBytes();
        shiftRows();
        mixColumns();
        addRoundKey(quint8(round), keySchedule);
    }
    subBytes();
    shiftRows();
    addRoundKey(quint8(m_nr), keySchedule);
}

void AesCipher::decryptState(const QByteArray &keySchedule)
{
    // Round keys are taken last to first. Each round undoes shiftRows and subBytes, adds the key,
    // then undoes mixColumns, the reverse of encryptState's order.
    addRoundKey(quint8(m_nr), keySchedule);
    for (int round = m_nr - 1; round >= 1; --round) {
        invShiftRows();
        invSubBytes();
        addRoundKey(quint8(round), keySchedule);
        invMixColumns();
    }
    invShiftRows();
    invSubBytes();
    addRoundKey(0, keySchedule);
}

// Longer keys are accepted; only the first m_keyLen bytes seed the schedule.
bool AesCipher::keyUsable(const QByteArray &key) const
{
    // A short key would make the schedule read past its end.
    return key.size() >= m_keyLen;
}

bool AesCipher::ivUsable(const QByteArray &iv) const
{
    // ECB ignores the IV; the other modes need exactly one block of it, since it seeds the
    // chaining buffer.
    return m_mode == ECB || (!iv.isNull() && iv.size() == m_blocklen);
}
