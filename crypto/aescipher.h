#pragma once

#include <QByteArray>
#include <QObject>

// AES (FIPS-197) on byte arrays: 128/192/256-bit keys, ECB/CBC/CFB/OFB, three paddings.
// One object serves one call at a time: the block being processed is object state.
class AesCipher : public QObject
{
    Q_OBJECT

public:
    enum Aes { AES_128 = 0, AES_192 = 1, AES_256 = 2 };
    enum Mode { ECB = 0, CBC = 1, CFB = 2, OFB = 3 };
    enum Padding { ZERO = 0, PKCS7 = 1, ISO = 2 };

    AesCipher(Aes level, Mode mode, Padding padding = ISO);

    static QByteArray Crypt(Aes level, Mode mode, const QByteArray &input, const QByteArray &key,
                            const QByteArray &iv, Padding padding = ISO);
    static QByteArray Decrypt(Aes level, Mode mode, const QByteArray &input, const QByteArray &key,
                              const QByteArray &iv, Padding padding = ISO);
    static QByteArray ExpandKey(Aes level, Mode mode, const QByteArray &key);
    static QByteArray RemovePadding(const QByteArray &data, Padding padding = ISO);

    QByteArray encode(const QByteArray &input, const QByteArray &key, const QByteArray &iv);
    QByteArray decode(const QByteArray &input, const QByteArray &key, const QByteArray &iv);
    QByteArray removePadding(const QByteArray &data);
    QByteArray expandKey(const QByteArray &key);
    QByteArray getPadding(int currentSize, int alignment);

private:
    void addRoundKey(quint8 round, const QByteArray &keySchedule);
    void subBytes();
    void shiftRows();
    void mixColumns();
    void invSubBytes();
    void invShiftRows();
    void invMixColumns();
    QByteArray cipher(const QByteArray &keySchedule, const QByteArray &block);
    QByteArray invCipher(const QByteArray &keySchedule, const QByteArray &block);
    QByteArray byteXor(const QByteArray &a, const QByteArray &b);

    // The round sequences of cipher()/invCipher(), run in place on *m_state so that the modes
    // can reuse one block buffer instead of allocating per block.
    void encryptState(const QByteArray &keySchedule);
    void decryptState(const QByteArray &keySchedule);
    bool keyUsable(const QByteArray &key) const;
    bool ivUsable(const QByteArray &iv) const;

    int m_nb = 4;
    int m_blocklen = 16;
    Aes m_level;
    Mode m_mode;
    int m_nk;
    int m_keyLen;
    int m_nr;
    Padding m_padding;
    QByteArray *m_state = nullptr;
};
