#pragma once

// libcurl's header and body callbacks: reads heads, judges and writes bodies; the loop's thread.

#include "network/folderbook.h"
#include "network/transferflusher.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcTransfer)

struct Transfer;

class TransferReader
{
public:
    TransferReader(FolderBook &folders, TransferFlusher &flusher);

    // pointer: the Transfer, whose reader is this.
    static size_t onHeader(char *data, size_t size, size_t count, void *pointer);
    static size_t onBody(char *data, size_t size, size_t count, void *pointer);

    // Bytes of accepted bodies so far, over every transfer.
    qint64 bytesReceived() const { return received; }

private:
    bool acceptBody(Transfer &transfer);

    FolderBook &folders;
    TransferFlusher &flusher;
    qint64 received = 0;
};
