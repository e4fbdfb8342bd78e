// Archive and container formats shared by every office reader and writer.
export { listZipEntries, readZipEntry, readZipEntryHead, readZipText, writeZip, crc32, entryInflateCap, type ZipEntry, type ZipFile } from "./zip";
export { OfficePackage } from "./officePackage";
export { readIworkObjects, snappyDecompress, iwaPayload, collectIworkObjects, type IworkObject, type IworkObjects } from "./iwork";
export { ProtoMessage, type ProtoValue } from "./protobuf";
export { openCompoundFile, type CfbEntry, type CompoundFile } from "./compoundFile";
export { inflate, deflateRaw, inflateBudgetOf, shareInflateBudget, inflateBudgetSpent, InflateLimitError, type InflateFormat, type InflateBudget } from "./deflate";
export * from "./limits";
export { latin1, latin1Bytes, utf8, utf8Bytes, concatBytes, toBase64, fromBase64, u16le, u32le } from "./bytes";
export { parseXmlTree, xmlUnescape, xmlEscape, xmlText, xmlAttr, attrOf, childElements, findAll, findFirst, type XmlElement, type XmlNode } from "./xml";
