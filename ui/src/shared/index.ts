export { safeStorage } from "./safeStorage";
export { isDesktopRuntime } from "./runtime";
export { ConfirmDialog, useConfirm, type ConfirmDialogProps, type ConfirmOptions } from "./confirm";
export { saveTextFile, saveTextFileWithToast, type SaveKind } from "./files";
export { copyToClipboard } from "./clipboard";
export { openExternalLink, isOpenableLink } from "./links";
export { cn } from "./cn";
export { Button, buttonClasses, type ButtonProps, type ButtonSize, type ButtonVariant } from "./ui/button";
export {
  Dialog,
  DialogClose,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogOverlay,
  DialogPortal,
  DialogTitle,
  DialogTrigger,
} from "./ui/dialog";
export { Input, Textarea } from "./ui/input";
export { Kbd, Progress, Skeleton, Spinner, clampProgress } from "./ui/misc";
