import { render } from 'preact';

function App() {
  return <main class="panel">Zilt Security</main>;
}

render(<App />, document.getElementById('app')!);
