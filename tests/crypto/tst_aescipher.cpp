/*
 * Checks AesCipher against fixed known-answer vectors and against OpenSSL's EVP ciphers, and pins
 * down its edge cases: output sizes per padding, IV and key length rules, partial trailing blocks,
 * and how removePadding strips each padding. Helpers in the anonymous namespace build the expected
 * padded and stripped plaintexts from the padding rules alone, so OpenSSL only ever sees whole,
 * already padded data with its own padding turned off. initTestCase must run first, because
 * knownAnswers_data reads the vectors it loads into m_vectors. Random inputs come from generators
 * seeded per row, so any failure repeats on the next run.
 */
#include "crypto/aescipher.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include <openssl/evp.h>

#include <memory>

// Registering the three enums lets QTest data columns and QFETCH carry them.
Q_DECLARE_METATYPE(AesCipher::Aes)
Q_DECLARE_METATYPE(AesCipher::Mode)
Q_DECLARE_METATYPE(AesCipher::Padding)

namespace {

// Every level, mode and padding in enum order; matchesOpenSsl_data crosses all three for 3 * 4 * 3
// = 36 rows.
const AesCipher::Aes kLevels[] = { AesCipher::AES_128, AesCipher::AES_192, AesCipher::AES_256 };
const AesCipher::Mode kModes[] = { AesCipher::ECB, AesCipher::CBC, AesCipher::CFB, AesCipher::OFB };
const AesCipher::Padding kPaddings[] = { AesCipher::ZERO, AesCipher::PKCS7, AesCipher::ISO };

// Indexes by the enum value, so it expects AES_128, AES_192 and AES_256 to be 0, 1 and 2, the same
// order knownAnswers_data derives from keybits.
const char *levelName(AesCipher::Aes level)
{
    static const char *const names[] = { "AES_128", "AES_192", "AES_256" };
    return names[level];
}

const char *modeName(AesCipher::Mode mode)
{
    static const char *const names[] = { "ECB", "CBC", "CFB", "OFB" };
    return names[mode];
}

const char *paddingName(AesCipher::Padding padding)
{
    static const char *const names[] = { "ZERO", "PKCS7", "ISO" };
    return names[padding];
}

// Key length in bytes for levels 0, 1 and 2: 16, 24 and 32, e.g. AES_192 gives 16 + 8 * 1 = 24.
int keyBytes(AesCipher::Aes level)
{
    return 16 + 8 * int(level);
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

QByteArray randomBytes(QRandomGenerator &rng, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // bounded(256) yields 0 to 255, so every byte value can occur, and the seeded generator makes
    // the bytes repeat from run to run.
    for (char &b : bytes)
        b = static_cast<char>(rng.bounded(256));
    return bytes;
}

// The padded plaintext, built from the padding rules alone.
QByteArray padded(const QByteArray &input, AesCipher::Padding padding)
{
    // Bytes needed to reach the next 16-byte boundary, 0 when already aligned: 20 bytes give (16 -
    // 4) % 16 = 12, and 32 bytes give 16 % 16 = 0.
    const int n = (16 - input.size() % 16) % 16;
    switch (padding) {
    case AesCipher::ZERO:
        return input + QByteArray(n, '\0');
    case AesCipher::PKCS7:
        // PKCS7 always adds something: an aligned input gets a whole block of sixteen 0x10 bytes,
        // any other input gets n bytes each holding n.
        return input + QByteArray(n ? n : 16, static_cast<char>(n ? n : 16));
    case AesCipher::ISO:
        // An aligned input gets no 0x80 marker here, and a 15-byte input gets only the marker,
        // since n - 1 = 0 zeros follow it.
        if (n == 0)
            return input;
        return input + '\x80' + QByteArray(n - 1, '\0');
    }
    return {};
}

// What stripping the padded plaintext must give back.
QByteArray unpadded(const QByteArray &input, AesCipher::Padding padding)
{
    switch (padding) {
    case AesCipher::PKCS7:
        // Decoding returns the padded() data, and stripping its PKCS7 bytes leaves exactly the
        // input.
        return input;
    case AesCipher::ZERO: {
        QByteArray result = input;
        // ZERO stripping cannot tell padding from data, so trailing zeros that were part of the
        // input go as well.
        while (result.endsWith('\0'))
            result.chop(1);
        return result;
    }
    case AesCipher::ISO: {
        if (input.size() % 16 != 0)
            return input; // the 0x80 marker was added by the padding
        // Nothing was added to an aligned input, yet stripping still removes trailing zeros and a
        // 0x80 just before them: 16 bytes ending in 80 00 00 come back as their first 13, while a
        // run of zeros with no marker in front is kept whole.
        int last = input.size() - 1;
        while (last >= 0 && input.at(last) == '\0')
            --last;
        return last >= 0 && input.at(last) == '\x80' ? input.left(last) : input;
    }
    }
    return {};
}

const EVP_CIPHER *opensslCipher(AesCipher::Aes level, AesCipher::Mode mode)
{
    using Factory = const EVP_CIPHER *(*)();
    // Rows follow the level order and columns the mode order, with CFB taken as OpenSSL's 128-bit
    // feedback variant; table[level][mode]() calls the factory to get the cipher.
    static const Factory table[3][4] = {
        { EVP_aes_128_ecb, EVP_aes_128_cbc, EVP_aes_128_cfb128, EVP_aes_128_ofb },
        { EVP_aes_192_ecb, EVP_aes_192_cbc, EVP_aes_192_cfb128, EVP_aes_192_ofb },
        { EVP_aes_256_ecb, EVP_aes_256_cbc, EVP_aes_256_cfb128, EVP_aes_256_ofb },
    };
    return table[level][mode]();
}

QByteArray opensslEncrypt(AesCipher::Aes level, AesCipher::Mode mode, const QByteArray &data,
                          const QByteArray &key, const QByteArray &iv)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    // ECB takes no IV, so none is passed.
    const auto *v = mode == AesCipher::ECB
        ? nullptr
        : reinterpret_cast<const unsigned char *>(iv.constData());
    // Padding is switched off so that OpenSSL encrypts the data exactly as padded() built it; a
    // failure at any step returns a null array, which matchesOpenSsl checks for.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), opensslCipher(level, mode), nullptr, k, v) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return {};
    // Sized with one block of headroom, then cut down below to what the two calls actually wrote.
    QByteArray out(data.size() + 16, Qt::Uninitialized);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    int finalWritten = 0;
    // For ECB and CBC with padding off, a length that is not a multiple of 16 makes the final call
    // fail; padded() hands over whole blocks under every padding.
    if (EVP_EncryptUpdate(ctx.get(), o, &written,
                          reinterpret_cast<const unsigned char *>(data.constData()), data.size())
            != 1
        || EVP_EncryptFinal_ex(ctx.get(), o + written, &finalWritten) != 1)
        return {};
    out.resize(written + finalWritten);
    return out;
}

} // namespace

class TestAesCipher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void knownAnswers_data();
    void knownAnswers();
    void matchesOpenSsl_data();
    void matchesOpenSsl();
    void outputSize_data();
    void outputSize();
    void emptyInputWithPkcs7IsOnePaddingBlock();
    void ivMustBeOneBlock_data();
    void ivMustBeOneBlock();
    void shortKeyGivesNull_data();
    void shortKeyGivesNull();
    void surplusKeyBytesAreIgnored_data();
    void surplusKeyBytesAreIgnored();
    void streamDecodeKeepsPartialBlock_data();
    void streamDecodeKeepsPartialBlock();
    void blockDecodeDropsPartialBlock_data();
    void blockDecodeDropsPartialBlock();
    void removePadding_data();
    void removePadding();
    void outOfRangeLevelIsAes128();

private:
    // Known-answer vectors, each a JSON object with mode, keybits and source fields and hex key,
    // iv, plaintext and ciphertext fields.
    QJsonArray m_vectors;
};

void TestAesCipher::initTestCase()
{
    // AES_KNOWN_ANSWERS_FILE must expand to a string literal naming the vector file; if it will
    // not open, the test fails here and prints its name.
    QFile file(QStringLiteral(AES_KNOWN_ANSWERS_FILE));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    m_vectors = QJsonDocument::fromJson(file.readAll())
                    .object()
                    .value(QLatin1String("vectors"))
                    .toArray();
    // A fixed count of 16 makes a wrong vector file fail here instead of quietly leaving
    // knownAnswers with fewer rows.
    QCOMPARE(m_vectors.size(), 16);
}

void TestAesCipher::knownAnswers_data()
{
    QTest::addColumn<AesCipher::Aes>("level");
    QTest::addColumn<AesCipher::Mode>("mode");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QByteArray>("plaintext");
    QTest::addColumn<QByteArray>("ciphertext");

    const QHash<QString, AesCipher::Mode> modes = { { QStringLiteral("ECB"), AesCipher::ECB },
                                                    { QStringLiteral("CBC"), AesCipher::CBC },
                                                    { QStringLiteral("CFB"), AesCipher::CFB },
                                                    { QStringLiteral("OFB"), AesCipher::OFB } };
    for (const QJsonValue &value : qAsConst(m_vectors)) {
        const QJsonObject v = value.toObject();
        const auto field = [&v](const char *name) {
            return QByteArray::fromHex(v.value(QLatin1String(name)).toString().toLatin1());
        };
        const QString mode = v.value(QLatin1String("mode")).toString();
        // keybits of 128, 192 and 256 map through (k - 128) / 64 to 0, 1 and 2, the values used
        // for AES_128, AES_192 and AES_256.
        const auto level = static_cast<AesCipher::Aes>(
            (v.value(QLatin1String("keybits")).toInt() - 128) / 64);
        // Each row is named after the vector's source field.
        QTest::addRow("%s", qPrintable(v.value(QLatin1String("source")).toString()))
            << level << modes.value(mode) << field("key") << field("iv") << field("plaintext")
            << field("ciphertext");
    }
}

void TestAesCipher::knownAnswers()
{
    QFETCH(AesCipher::Aes, level);
    QFETCH(AesCipher::Mode, mode);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QFETCH(QByteArray, plaintext);
    QFETCH(QByteArray, ciphertext);
    // Checks the vector file itself: a key whose length does not fit keybits would otherwise be
    // tested under the wrong level.
    QCOMPARE(key.size(), keyBytes(level));

    // Whole-block plaintexts get no padding from ZERO or ISO.
    AesCipher zero(level, mode, AesCipher::ZERO);
    // Hex comparisons print readable bytes on failure; the member encode/decode pair and the
    // static Crypt/Decrypt pair are both checked.
    QCOMPARE(zero.encode(plaintext, key, iv).toHex(), ciphertext.toHex());
    QCOMPARE(zero.decode(ciphertext, key, iv).toHex(), plaintext.toHex());
    QCOMPARE(AesCipher::Crypt(level, mode, plaintext, key, iv, AesCipher::ISO).toHex(),
             ciphertext.toHex());
    QCOMPARE(AesCipher::Decrypt(level, mode, ciphertext, key, iv, AesCipher::ISO).toHex(),
             plaintext.toHex());
}

void TestAesCipher::matchesOpenSsl_data()
{
    QTest::addColumn<AesCipher::Aes>("level");
    QTest::addColumn<AesCipher::Mode>("mode");
    QTest::addColumn<AesCipher::Padding>("padding");
    for (const auto level : kLevels)
        for (const auto mode : kModes)
            for (const auto padding : kPaddings)
                QTest::addRow("%s/%s/%s", levelName(level), modeName(mode), paddingName(padding))
                    << level << mode << padding;
}

void TestAesCipher::matchesOpenSsl()
{
    QFETCH(AesCipher::Aes, level);
    QFETCH(AesCipher::Mode, mode);
    QFETCH(AesCipher::Padding, padding);

    // Level, mode and padding each shift the seed, so every row draws its own fixed sequence; e.g.
    // AES_192 (1) with CBC (1) and PKCS7 (1) adds 100 + 10 + 1 = 111.
    QRandomGenerator rng(20240611u + 100u * level + 10u * mode + padding);
    AesCipher aes(level, mode, padding);
    // Lengths 0 to 100 cover the empty input, lengths short of a block, exact multiples such as
    // 16, 32 and 96, and lengths just past them.
    for (int length = 0; length <= 100; ++length) {
        const QByteArray key = randomBytes(rng, keyBytes(level));
        const QByteArray iv = randomBytes(rng, 16);
        QByteArray input = randomBytes(rng, length);
        // Some inputs end like padding does, to pin down what stripping takes.
        const int tail = qMin(length, int(rng.bounded(4)));
        if (tail > 0 && rng.bounded(2) == 0) {
            input.replace(length - tail, tail, QByteArray(tail, '\0'));
            if (rng.bounded(2) == 0)
                input[length - tail] = '\x80';
        }
        const QString context = QStringLiteral("length %1").arg(length);

        // Built without AesCipher, so comparing with OpenSSL checks the padding bytes as well as
        // the cipher.
        const QByteArray data = padded(input, padding);
        const QByteArray expected = opensslEncrypt(level, mode, data, key, iv);
        QVERIFY2(!expected.isNull(), qPrintable(context));
        const QByteArray encoded = aes.encode(input, key, iv);
        QVERIFY2(encoded == expected, qPrintable(context));

        const QByteArray decoded = aes.decode(encoded, key, iv);
        // decode leaves the padding in place; only removePadding strips it, and unpadded()
        // predicts that result, including input zeros lost under ZERO.
        QVERIFY2(decoded == data, qPrintable(context));
        QVERIFY2(aes.removePadding(decoded) == unpadded(input, padding), qPrintable(context));

        // Stream modes decrypt a ciphertext cut off inside a block, giving the same prefix of the
        // padded plaintext.
        if (mode == AesCipher::CFB || mode == AesCipher::OFB) {
            QVERIFY2(aes.decode(encoded.left(length), key, iv) == data.left(length),
                     qPrintable(context));
        }
    }
}

void TestAesCipher::outputSize_data()
{
    QTest::addColumn<AesCipher::Padding>("padding");
    QTest::addColumn<int>("inputSize");
    QTest::addColumn<int>("outputSize");

    // Expected sizes follow padded(): ZERO and ISO add nothing to aligned input, PKCS7 adds a
    // whole block, and any other length rounds up, e.g. 17 bytes to 32.
    QTest::newRow("ZERO, empty") << AesCipher::ZERO << 0 << 0;
    QTest::newRow("ISO, empty") << AesCipher::ISO << 0 << 0;
    QTest::newRow("PKCS7, empty") << AesCipher::PKCS7 << 0 << 16;
    QTest::newRow("ZERO, 16") << AesCipher::ZERO << 16 << 16;
    QTest::newRow("ISO, 16") << AesCipher::ISO << 16 << 16;
    QTest::newRow("PKCS7, 16") << AesCipher::PKCS7 << 16 << 32;
    QTest::newRow("ZERO, 17") << AesCipher::ZERO << 17 << 32;
    QTest::newRow("ISO, 15") << AesCipher::ISO << 15 << 16;
    QTest::newRow("PKCS7, 15") << AesCipher::PKCS7 << 15 << 16;
}

void TestAesCipher::outputSize()
{
    QFETCH(AesCipher::Padding, padding);
    QFETCH(int, inputSize);
    QFETCH(int, outputSize);

    const QByteArray key(32, 'k');
    const QByteArray iv(16, 'i');
    // The same sizes are required in every mode, so padding is added even under CFB and OFB.
    for (const auto mode : kModes) {
        const QByteArray encoded = AesCipher::Crypt(AesCipher::AES_256, mode,
                                                    QByteArray(inputSize, 'a'), key, iv, padding);
        QVERIFY2(!encoded.isNull(), modeName(mode));
        QCOMPARE(encoded.size(), outputSize);
    }
}

void TestAesCipher::emptyInputWithPkcs7IsOnePaddingBlock()
{
    const QByteArray key = hex("000102030405060708090a0b0c0d0e0f");
    const QByteArray iv(16, '\x5a');
    for (const auto mode : kModes) {
        // An empty PKCS7 input must encrypt like one block of sixteen 0x10 bytes, which ZERO
        // padding passes through untouched because it is already aligned.
        QCOMPARE(
            AesCipher::Crypt(AesCipher::AES_128, mode, QByteArray(), key, iv, AesCipher::PKCS7),
            AesCipher::Crypt(AesCipher::AES_128, mode, QByteArray(16, '\x10'), key, iv,
                             AesCipher::ZERO));
    }
}

void TestAesCipher::ivMustBeOneBlock_data()
{
    QTest::addColumn<AesCipher::Mode>("mode");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<bool>("accepted");

    // A null, a short and a long IV; ECB rows expect acceptance because ECB uses no IV, and every
    // other mode must refuse all three.
    const QByteArray ivs[] = { QByteArray(), QByteArray(15, 'i'), QByteArray(17, 'i') };
    for (const auto mode : kModes) {
        for (const QByteArray &iv : ivs) {
            QTest::addRow("%s, IV of %d%s", modeName(mode), int(iv.size()),
                          iv.isNull() ? " (null)" : "")
                << mode << iv << (mode == AesCipher::ECB);
        }
    }
}

void TestAesCipher::ivMustBeOneBlock()
{
    QFETCH(AesCipher::Mode, mode);
    QFETCH(QByteArray, iv);
    QFETCH(bool, accepted);

    AesCipher aes(AesCipher::AES_128, mode, AesCipher::PKCS7);
    const QByteArray key(16, 'k');
    // Refusal shows as a null result from both encode and decode; 32 bytes of ciphertext keep
    // decode's input in whole blocks.
    QCOMPARE(!aes.encode(QByteArray("secret"), key, iv).isNull(), accepted);
    QCOMPARE(!aes.decode(QByteArray(32, 'c'), key, iv).isNull(), accepted);
}

void TestAesCipher::shortKeyGivesNull_data()
{
    QTest::addColumn<AesCipher::Aes>("level");
    QTest::addColumn<AesCipher::Mode>("mode");
    QTest::addColumn<QByteArray>("key");

    for (const auto level : kLevels) {
        // The short key is tried in CBC and the null key in ECB, where the IV plays no part, so
        // only the key can cause the refusal.
        QTest::addRow("%s, one byte short", levelName(level))
            << level << AesCipher::CBC << QByteArray(keyBytes(level) - 1, 'k');
        QTest::addRow("%s, null key, ECB", levelName(level))
            << level << AesCipher::ECB << QByteArray();
    }
}

void TestAesCipher::shortKeyGivesNull()
{
    QFETCH(AesCipher::Aes, level);
    QFETCH(AesCipher::Mode, mode);
    QFETCH(QByteArray, key);

    AesCipher aes(level, mode, AesCipher::PKCS7);
    const QByteArray iv(16, 'i');
    // Every entry point that takes a key must return null for it, key expansion included.
    QVERIFY(aes.encode(QByteArray("secret"), key, iv).isNull());
    QVERIFY(aes.decode(QByteArray(32, 'c'), key, iv).isNull());
    QVERIFY(aes.expandKey(key).isNull());
    QVERIFY(AesCipher::ExpandKey(level, mode, key).isNull());
}

void TestAesCipher::surplusKeyBytesAreIgnored_data()
{
    QTest::addColumn<AesCipher::Aes>("level");
    QTest::addColumn<int>("scheduleSize");

    // Schedule sizes are 11, 13 and 15 round keys of 16 bytes each: 176, 208 and 240.
    QTest::newRow("AES_128") << AesCipher::AES_128 << 176;
    QTest::newRow("AES_192") << AesCipher::AES_192 << 208;
    QTest::newRow("AES_256") << AesCipher::AES_256 << 240;
}

void TestAesCipher::surplusKeyBytesAreIgnored()
{
    QFETCH(AesCipher::Aes, level);
    QFETCH(int, scheduleSize);

    QRandomGenerator rng(7u + level);
    // Eight bytes beyond the level's length, e.g. 24 bytes for AES_128.
    const QByteArray key = randomBytes(rng, keyBytes(level) + 8);
    const QByteArray exact = key.left(keyBytes(level));
    const QByteArray iv = randomBytes(rng, 16);
    const QByteArray input = randomBytes(rng, 40);

    const QByteArray schedule = AesCipher::ExpandKey(level, AesCipher::CBC, key);
    // ExpandKey keeps the surplus: the schedule of the exact key, followed by the eight extra key
    // bytes copied unchanged.
    QCOMPARE(schedule.size(), scheduleSize + 8);
    QCOMPARE(schedule.left(scheduleSize), AesCipher::ExpandKey(level, AesCipher::CBC, exact));
    QCOMPARE(schedule.mid(scheduleSize), key.mid(keyBytes(level)));

    // Encryption and decryption, on the other hand, must match the exact-length key byte for byte.
    const QByteArray encoded = AesCipher::Crypt(level, AesCipher::CBC, input, key, iv,
                                                AesCipher::PKCS7);
    QCOMPARE(encoded, AesCipher::Crypt(level, AesCipher::CBC, input, exact, iv, AesCipher::PKCS7));
    QCOMPARE(AesCipher::Decrypt(level, AesCipher::CBC, encoded, key, iv, AesCipher::PKCS7),
             AesCipher::Decrypt(level, AesCipher::CBC, encoded, exact, iv, AesCipher::PKCS7));
}

void TestAesCipher::streamDecodeKeepsPartialBlock_data()
{
    QTest::addColumn<AesCipher::Mode>("mode");
    QTest::newRow("CFB") << AesCipher::CFB;
    QTest::newRow("OFB") << AesCipher::OFB;
}

void TestAesCipher::streamDecodeKeepsPartialBlock()
{
    QFETCH(AesCipher::Mode, mode);

    const QByteArray key(32, 'k');
    const QByteArray iv(16, 'i');
    // 20 bytes, so PKCS7 adds 12 and the ciphertext is 32 bytes.
    const QByteArray input("twenty bytes of text");
    QCOMPARE(input.size(), 20);
    const QByteArray encoded = AesCipher::Crypt(AesCipher::AES_256, mode, input, key, iv,
                                                AesCipher::PKCS7);
    QCOMPARE(encoded.size(), 32);

    // Only the 20 bytes that cover the input are decrypted; read as a PKCS7 count, the last byte
    // 't' (0x74 = 116) exceeds that length, and removePadding_data shows such a count strips
    // nothing.
    const QByteArray decoded = AesCipher::Decrypt(AesCipher::AES_256, mode, encoded.left(20), key,
                                                  iv, AesCipher::PKCS7);
    QCOMPARE(decoded, input);
}

void TestAesCipher::blockDecodeDropsPartialBlock_data()
{
    QTest::addColumn<AesCipher::Mode>("mode");
    QTest::newRow("ECB") << AesCipher::ECB;
    QTest::newRow("CBC") << AesCipher::CBC;
}

void TestAesCipher::blockDecodeDropsPartialBlock()
{
    QFETCH(AesCipher::Mode, mode);

    AesCipher aes(AesCipher::AES_192, mode, AesCipher::ZERO);
    const QByteArray key(24, 'k');
    const QByteArray iv(16, 'i');
    // Exactly 32 bytes, so ZERO padding adds nothing and the ciphertext is two blocks.
    const QByteArray input("exactly two blocks of plaintext!");
    const QByteArray encoded = aes.encode(input, key, iv);
    QCOMPARE(encoded.size(), 32);

    // Block modes drop any trailing partial block: 36 bytes decode as 32, and 20 bytes decode as
    // 16.
    QCOMPARE(aes.decode(encoded + "tail", key, iv), input);
    QCOMPARE(aes.decode(encoded.left(20), key, iv), input.left(16));
    // Less than one block gives an empty result, not a null one, so it is not reported as a
    // failure.
    const QByteArray tooShort = aes.decode(encoded.left(15), key, iv);
    QVERIFY(!tooShort.isNull());
    QVERIFY(tooShort.isEmpty());
}

void TestAesCipher::removePadding_data()
{
    QTest::addColumn<AesCipher::Padding>("padding");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");

    // Every padding leaves empty data empty.
    for (const auto padding : kPaddings)
        QTest::addRow("%s, empty", paddingName(padding)) << padding << QByteArray() << QByteArray();

    QTest::newRow("PKCS7, whole padding block")
        << AesCipher::PKCS7 << hex("cafe10101010101010101010101010101010") << hex("cafe");
    // Only the last byte is read as a count: 03 strips ef 01 03 whatever those bytes hold.
    QTest::newRow("PKCS7, values not checked")
        << AesCipher::PKCS7 << hex("abcdef0103") << hex("abcd");
    // A count equal to the length strips everything.
    QTest::newRow("PKCS7, count equals length") << AesCipher::PKCS7 << hex("0202") << QByteArray();
    // A count of 0, of 0x80 or above, or beyond the length leaves the data unchanged.
    QTest::newRow("PKCS7, count 0") << AesCipher::PKCS7 << hex("ab00") << hex("ab00");
    QTest::newRow("PKCS7, count 0x80") << AesCipher::PKCS7 << hex("ab80") << hex("ab80");
    QTest::newRow("PKCS7, count 0xff") << AesCipher::PKCS7 << hex("abff") << hex("abff");
    // Longer than 0x80 bytes, so reading the count unsigned would strip something.
    const QByteArray longData = QByteArray(200, 'a') + '\x80';
    QTest::newRow("PKCS7, count 0x80, long data") << AesCipher::PKCS7 << longData << longData;
    QTest::newRow("PKCS7, count beyond length") << AesCipher::PKCS7 << hex("ab03") << hex("ab03");

    // ISO strips trailing zeros and then one 0x80 marker; without that marker right before the
    // zeros, nothing is stripped.
    QTest::newRow("ISO, marker and zeros") << AesCipher::ISO << hex("ab800000") << hex("ab");
    QTest::newRow("ISO, marker last") << AesCipher::ISO << hex("ab80") << hex("ab");
    QTest::newRow("ISO, marker only") << AesCipher::ISO << hex("80") << QByteArray();
    QTest::newRow("ISO, no marker") << AesCipher::ISO << hex("ab00") << hex("ab00");
    QTest::newRow("ISO, marker not last") << AesCipher::ISO << hex("80ab") << hex("80ab");
    QTest::newRow("ISO, all zero") << AesCipher::ISO << hex("000000") << hex("000000");

    // ZERO strips trailing zeros only, keeping any zeros inside the data.
    QTest::newRow("ZERO, trailing zeros") << AesCipher::ZERO << hex("00ab0000") << hex("00ab");
    QTest::newRow("ZERO, no zeros") << AesCipher::ZERO << hex("ab") << hex("ab");
    QTest::newRow("ZERO, all zero") << AesCipher::ZERO << hex("00000000") << QByteArray();
}

void TestAesCipher::removePadding()
{
    QFETCH(AesCipher::Padding, padding);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);

    // The member form, built here with AES_256 and CFB, must give the same result as the static
    // one.
    QCOMPARE(AesCipher::RemovePadding(data, padding).toHex(), expected.toHex());
    QCOMPARE(AesCipher(AesCipher::AES_256, AesCipher::CFB, padding).removePadding(data).toHex(),
             expected.toHex());
}

void TestAesCipher::outOfRangeLevelIsAes128()
{
    // 3 lies past AES_256, the last level, and the cipher must treat it as AES_128.
    const auto outOfRange = static_cast<AesCipher::Aes>(3);
    const QByteArray key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QByteArray block = hex("00112233445566778899aabbccddeeff");

    // The 32-byte key is passed whole; as AES_128 only its first 16 bytes count, as
    // surplusKeyBytesAreIgnored requires at each level, and the schedule size of 176 confirms
    // which level was chosen.
    QCOMPARE(AesCipher::Crypt(outOfRange, AesCipher::ECB, block, key, QByteArray(), AesCipher::ZERO)
                 .toHex(),
             QByteArray("69c4e0d86a7b0430d8cdb78070b4c55a"));
    QCOMPARE(AesCipher::ExpandKey(outOfRange, AesCipher::ECB, key.left(16)).size(), 176);
}

QTEST_GUILESS_MAIN(TestAesCipher)
#include "tst_aescipher.moc"
