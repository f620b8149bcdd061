// Temporary placeholder for the mobile shell's root.
export default function MobileApp() {
  return <div data-root="mobile" className="min-h-screen bg-background text-foreground" />;
}
