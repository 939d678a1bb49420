import { render } from 'preact';
import { hasBridge } from './native';
import { userAgents } from './userAgents';

function StatusPage() {
  const agents = userAgents();
  return (
    <main style={{ fontFamily: 'sans-serif', padding: '2rem' }}>
      <h1>Ostrel</h1>
      <p>{hasBridge() ? '桌面客户端已就绪' : '请在 Ostrel 桌面客户端中打开'}</p>
      {agents && <p style={{ color: '#666', fontSize: '0.8rem' }}>{agents.token}</p>}
    </main>
  );
}

export function start(): void {
  const root = document.getElementById('root');
  if (root) render(<StatusPage />, root);
}
