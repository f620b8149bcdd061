// The knowledge library's shared pieces; the page itself loads on first use.
export { uploadFiles, uploadMime, type UploadItem, type UploadResult, type UploadStatus } from "./uploadFiles";
export { Attachments, attachmentSourceLabel, type AttachmentsProps } from "./Attachments";
export { TextViewerDialog, type TextViewerDialogProps } from "./TextViewerDialog";
