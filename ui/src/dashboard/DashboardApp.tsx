// Temporary placeholder for the dashboard window's root.
export default function DashboardApp() {
  return <div data-root="dashboard" className="min-h-screen bg-background text-foreground" />;
}
