#pragma once
// The next record of a bundle that a target has just built, inflated; a
// record that does not read back breaks the target's property.

#include "fuzz/fuzzsupport.h"
#include "update/bundlestream.h"

#include <QBuffer>
#include <QByteArray>

namespace vornfuzz {

inline QByteArray nextRecord(bundle::Reader &reader)
{
    QByteArray contents;
    QBuffer sink(&contents);
    sink.open(QIODevice::WriteOnly);
    if (reader.readRecord(&sink) != bundle::Reader::RecordOk)
        fail("a record that was built does not read back", reader.error());
    return contents;
}

} // namespace vornfuzz
