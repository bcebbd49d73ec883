/*
 * Serialises a vendor control request's info as three 32-bit numbers followed by an MTP string,
 * and parses the same layout back.
 */
#include "common/mtp/mtp_ext_records.h"

#include "common/mtp/mtp_dataset.h"

namespace brx::mtp {

Bytes MTPExtControlInfo::data() const {
    DataWriter w;
    w.u32(controlType).u32(messageID).u32(messageValue);
    w.bytes(packString(messageString));
    return w.take();
}

std::optional<MTPExtControlInfo> MTPExtControlInfo::fromData(const Bytes& data) {
    DataReader r(data);
    MTPExtControlInfo info;
    r.u32(info.controlType);
    r.u32(info.messageID);
    r.u32(info.messageValue);
    r.string(info.messageString);
    // The reader's ok flag covers every field, so a short buffer or a cut string yields none
    // rather than a partly filled record.
    if (!r.ok()) return std::nullopt;
    return info;
}

}  // namespace brx::mtp
