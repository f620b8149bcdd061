// Shapes shared by the document readers and the image preparation.

/** Plain text of a document; `pages` counts PDF pages or PPTX slides and is absent otherwise. */
export interface ExtractedText {
  text: string;
  pages?: number;
}

/** An encoded image ready to be sent: standard base64 without a data-URL prefix. */
export interface PreparedImage {
  base64: string;
  mime: string;
  width: number;
  height: number;
  /** Bytes of the encoded image. */
  size: number;
}

/** An image given as base64 (a data URL is accepted too) with its MIME type. */
export interface EncodedImage {
  base64: string;
  mime: string;
}

export type ImageInput = Blob | EncodedImage;

/** What the readers need of a file: a blob, usually a `File` with its name. */
export type DocumentFile = Blob & { readonly name?: string };
