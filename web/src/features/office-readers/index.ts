// Word-processing, presentation and mail documents read into Markdown.
export * from "./documentText";
export { readDocx } from "./docx";
export { readPptx, resolvePartPath, relationships } from "./pptx";
export { readOdt, readOdp } from "./odf";
export { readPages } from "./pages";
export { readEml, decodeHeader, headerParam } from "./eml";
export { readMsg, codepageCharset } from "./msg";
export { renderMail, sizeLabel, MAIL_HINT, type MailRecord, type MailFile, type AttachmentReader } from "./mail";
export { htmlToText } from "./html";
export { renderSlides, type SlideContent } from "./slides";
export { parseXmlTree, xmlUnescape } from "$features/containers";
