// Size limits of everything read from the user's files.

const MIB = 1024 * 1024;

/** Largest document or image accepted. */
export const MAX_FILE_BYTES = 20 * MIB;

/**
 * Largest amount of data unpacked from one DOCX or PPTX archive. An archive of 20 MB can
 * inflate to gigabytes; reading stops here instead of exhausting the page's memory.
 */
export const MAX_UNPACKED_BYTES = 128 * MIB;

export const BINARY_SAMPLE_CHARS = 4000;
export const BINARY_THRESHOLD = 0.05;
/** Share of replacement characters above which bytes are re-read as windows-1252. */
export const LEGACY_ENCODING_THRESHOLD = 0.01;

export const PDF_PAGES = { default: 6, max: 20, longSide: 1600, maxZoom: 3, quality: 0.75 } as const;

export const IMAGE = {
  maxSide: 1920,
  quality: 0.8,
  /** JPEG and WebP up to this size that need no scaling are sent as they are. */
  keepAsIsBytes: 1_500_000,
} as const;

export const IMAGE_BUDGET = {
  maxImages: 4,
  maxChars: 420_000,
  firstSide: 1568,
  factor: 0.75,
  tries: 4,
  quality: 0.7,
} as const;
