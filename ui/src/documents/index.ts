// Documents and images read on the device: text extraction, PDF page images, image preparation.
export type { DocumentFile, EncodedImage, ExtractedText, ImageInput, PreparedImage } from "./types";
export { extractText } from "./extractText";
export { renderPdfPages, type RenderPdfOptions, type RenderedPdf } from "./pdfPages";
export { prepareImage, type PrepareImageOptions } from "./prepareImage";
export { fitImagesToBudget, type FittedImages } from "./imageBudget";
export { base64ToBytes, blobToBase64, bytesToBase64 } from "./base64";
export { documentKind, fileExtension, type DocumentKind } from "./fileKinds";
export { formatFileSize } from "./extractionErrors";
