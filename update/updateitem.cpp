/*
 * Duplicates update records field by field and exchanges their bundle and restore package figures.
 */
#include "update/updateitem.h"

#include <utility>

void CUpdateItem::copyFrom(const CUpdateItem &other)
{
    id = other.id;
    date = other.date;
    description = other.description;
    message = other.message;
    onhold = other.onhold;
    blocking = other.blocking;
    mark = other.mark;
    checksum = other.checksum;
    size = other.size;
    fullsize = other.fullsize;
    rchecksum = other.rchecksum;
    rsize = other.rsize;
    rfullsize = other.rfullsize;
}

// A second call undoes the first; makeTaskList swaps a copy, so the listed record keeps its bundle
// values.
void CUpdateItem::swapRestoreData()
{
    std::swap(checksum, rchecksum);
    std::swap(size, rsize);
    std::swap(fullsize, rfullsize);
}
